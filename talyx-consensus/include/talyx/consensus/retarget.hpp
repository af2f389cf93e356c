#pragma once

#include <cstdint>
#include <span>

namespace talyx::consensus {

// The compact target of the next block from the timestamps of the last 61 blocks and the bits
// of the last 60, both oldest first. Only timestamps[0..60] and bits[59] take part; shorter
// lists give the proof-of-work limit. Never fails.
std::uint32_t next_difficulty(std::span<const std::uint64_t> timestamps,
                              std::span<const std::uint32_t> bits);

}  // namespace talyx::consensus
