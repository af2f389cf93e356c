#pragma once

// Compact difficulty targets, the proof-of-work test and the work a target stands for.

#include <array>
#include <cstdint>

#include <talyx/primitives/hash256.hpp>

namespace talyx::consensus {

// A 256-bit target, big-endian: byte 0 is the most significant, as hashes are compared.
using Target = std::array<std::uint8_t, 32>;

// Work as summed per block for fork choice.
using ChainWork = unsigned __int128;

// Decodes compact bits: exponent in the top byte, all 24 low bits as the mantissa (no sign
// bit). Exponents below 3 keep the mantissa's low bytes; exponents of 32 and above give zero.
Target compact_to_target(std::uint32_t bits);

// Whether the hash, read big-endian, is at most the target of the bits.
bool check_proof_of_work(const primitives::Hash256& hash, std::uint32_t bits);

// floor(((2^128 − 1) / 1000) / T) for the upper 128 bits T of the target; 2^128 − 1 when T is 0.
ChainWork chain_work(std::uint32_t bits);

}  // namespace talyx::consensus
