#pragma once

// The fixed points of the range proofs: the Pedersen pair and the per-party vector generators,
// each with its precomputed multiplication table. Tables are built on first use and kept.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ristretto/msm.hpp"
#include "ristretto/point.hpp"

namespace talyx::crypto::confidential {

inline constexpr std::size_t kBitsPerValue = 64;
inline constexpr std::size_t kMaxParties = 64;

// H, the value generator.
const ristretto::Point& value_generator();
const ristretto::FixedBaseTable& value_generator_table();
// G, the standard base point, used for blindings.
const ristretto::FixedBaseTable& blinding_generator_table();

// The first 64 points of the generator chain for stream 'G' or 'H' of one party.
std::vector<ristretto::Point> derive_party_points(char stream, std::uint32_t party);

struct PartyGeneratorTables {
    std::vector<ristretto::FixedBaseTable> g;
    std::vector<ristretto::FixedBaseTable> h;
};
// party < kMaxParties.
const PartyGeneratorTables& party_generator_tables(std::uint32_t party);

}  // namespace talyx::crypto::confidential
