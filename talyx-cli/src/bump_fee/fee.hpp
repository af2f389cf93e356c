#pragma once

// The fee arithmetic of a replacement: the extra fee comes out of the last output, the change.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace talyx::cli::bump_fee {

// The output values with the last one lowered by (new_rate - old_rate) × size, or the reason it
// cannot be: the new rate not above the old, no outputs, an overflow, or too little change.
std::expected<std::vector<std::uint64_t>, std::string> compute_bump(
    std::uint64_t old_rate, std::uint64_t new_rate, std::uint64_t size,
    std::span<const std::uint64_t> values);

}  // namespace talyx::cli::bump_fee
