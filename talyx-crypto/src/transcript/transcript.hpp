#pragma once

// The labelled proof transcript (STROBE-128 framing of labelled messages and challenges) that
// the range-proof construction uses for its Fiat-Shamir challenges.

#include <cstdint>
#include <span>
#include <string_view>

#include "ristretto/scalar.hpp"
#include "transcript/strobe128.hpp"

namespace talyx::crypto::transcript {

class Transcript {
  public:
    explicit Transcript(std::string_view label);

    void append_message(std::string_view label, std::span<const std::uint8_t> message);
    void append_u64(std::string_view label, std::uint64_t value);
    void challenge_bytes(std::string_view label, std::span<std::uint8_t> out);
    // 64 challenge bytes reduced modulo the group order.
    ristretto::Scalar challenge_scalar(std::string_view label);

  private:
    Strobe128 strobe_;
};

}  // namespace talyx::crypto::transcript
