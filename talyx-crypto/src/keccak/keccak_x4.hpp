#pragma once

// Four Keccak-f[1600] states advanced together, for the many independent SHAKE streams of
// ML-DSA (the matrix A-hat, the secret vectors, the mask). Three backends behind one interface,
// chosen by cpu::active_backend(): portable (each live state permuted in turn), AVX2 and
// AVX-512VL (the four states in the four 64-bit lanes of each vector register). All give the same
// bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include <talyx/crypto/keccak.hpp>

namespace talyx::crypto::keccak_x4 {

// Keccak-f[1600] of the first `live` states (the vector backends permute all four at the cost
// of one).
void permute(std::array<KeccakState, 4>& states, std::size_t live);

// Four SHAKE streams (rate 168 for SHAKE128, 136 for SHAKE256) over inputs of equal length,
// squeezed a block at a time. Only the first `live` streams are wanted. The states are wiped on
// destruction.
class Shake4 {
  public:
    Shake4(std::size_t rate, std::size_t live);
    ~Shake4();
    Shake4(const Shake4&) = delete;
    Shake4& operator=(const Shake4&) = delete;

    // The whole input of each live stream, all of one length; called once.
    void absorb(const std::array<std::span<const std::uint8_t>, 4>& inputs);

    // The next block (rate bytes) of each live stream into out[j].first(rate).
    void squeeze_block(const std::array<std::span<std::uint8_t>, 4>& out);

    std::size_t rate() const { return rate_; }

  private:
    std::array<KeccakState, 4> states_{};
    std::size_t rate_;
    std::size_t live_;
};

}  // namespace talyx::crypto::keccak_x4
