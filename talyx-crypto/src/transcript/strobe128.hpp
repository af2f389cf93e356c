#pragma once

// The subset of STROBE-128 (v1.0.2) that a labelled proof transcript needs: meta-AD, AD and PRF.

#include <cstddef>
#include <cstdint>
#include <span>

#include <talyx/crypto/keccak.hpp>

namespace talyx::crypto::transcript {

class Strobe128 {
  public:
    explicit Strobe128(std::span<const std::uint8_t> protocol_label);

    void meta_ad(std::span<const std::uint8_t> data, bool more);
    void ad(std::span<const std::uint8_t> data, bool more);
    void prf(std::span<std::uint8_t> out);

  private:
    static constexpr std::size_t kRate = 166;

    std::uint8_t& byte(std::size_t index);
    void run_f();
    void absorb(std::span<const std::uint8_t> data);
    void squeeze(std::span<std::uint8_t> out);
    void begin_op(std::uint8_t flags, bool more);

    KeccakState state_{};
    std::size_t pos_ = 0;
    std::size_t pos_begin_ = 0;
};

}  // namespace talyx::crypto::transcript
