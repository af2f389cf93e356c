#pragma once

// The fee arithmetic of a replacement: what the stuck transaction pays, and the outputs that pay
// the new rate, the difference taken from the last output, the change.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace talyx::cli::bump_fee {

// A transaction's fee, and that fee per byte of its canonical encoding rounded up, as a node's
// pool rates it.
struct PaidFee {
    std::uint64_t fee = 0;
    std::uint64_t rate = 0;

    bool operator==(const PaidFee&) const = default;
};

// The fee of a transaction of `size` bytes that spends outputs of the `spent` values and makes
// outputs of the `values`, or the reason there is none: sums past 64 bits, or outputs worth more
// than what is spent.
std::expected<PaidFee, std::string> paid_fee(std::span<const std::uint64_t> spent,
                                             std::span<const std::uint64_t> values,
                                             std::uint64_t size);

// The output values of a replacement of `size` bytes that pays exactly new_rate × size: the last
// value lowered by that fee less the original one. Refused when the new rate is not above the
// original rate, when there are no outputs, on overflow, when the new fee would be below the
// original one (a replacement can be smaller than the original), or when the change is too small.
std::expected<std::vector<std::uint64_t>, std::string> compute_bump(
    const PaidFee& original, std::uint64_t new_rate, std::uint64_t size,
    std::span<const std::uint64_t> values);

}  // namespace talyx::cli::bump_fee
