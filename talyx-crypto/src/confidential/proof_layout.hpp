#pragma once

// The byte layout of an aggregated range proof: A, S, T1, T2, t_x, t_x blinding, e blinding,
// then k pairs L_i, R_i and the scalars a and b, 32 bytes each.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ristretto/scalar.hpp"

namespace talyx::crypto::confidential {

using Bytes32 = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kMaxRounds = 31;

// Points stay encoded: they enter the transcript as sent and are decoded only to verify.
struct ParsedProof {
    Bytes32 A, S, T1, T2;
    ristretto::Scalar t_x, t_x_blinding, e_blinding;
    std::size_t rounds;  // k
    std::array<Bytes32, kMaxRounds> L, R;
    ristretto::Scalar a, b;
};

// Refuses a length that is not 32 * (9 + 2k) with k at most 31, and non-canonical scalars.
std::optional<ParsedProof> parse_proof(std::span<const std::uint8_t> bytes);

}  // namespace talyx::crypto::confidential
