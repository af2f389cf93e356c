/*
 * Works out what a transaction pays, then the output values of a replacement at a higher rate.
 * paid_fee comes first: it totals both sides, takes the difference and rates it by size.
 * compute_bump takes that result as its baseline and charges the whole increase to the last
 * output. The functions hold no state, and each refusal comes back as the text to show.
 */
#include "bump_fee/fee.hpp"

#include <fmt/format.h>

#include <talyx/consensus/policy.hpp>

namespace talyx::cli::bump_fee {

namespace {

constexpr const char* kOverflow = "fee calculation overflow";

// Returns true when the sum does not fit in 64 bits; total then holds a wrapped value and must not
// be used.
bool sum_overflows(std::span<const std::uint64_t> values, std::uint64_t& total) {
    total = 0;
    for (const auto value : values) {
        if (__builtin_add_overflow(total, value, &total)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::expected<PaidFee, std::string> paid_fee(std::span<const std::uint64_t> spent,
                                             std::span<const std::uint64_t> values,
                                             std::uint64_t size) {
    std::uint64_t spent_total = 0;
    std::uint64_t output_total = 0;
    if (sum_overflows(spent, spent_total) || sum_overflows(values, output_total)) {
        return std::unexpected(std::string(kOverflow));
    }
    // Must come before the subtraction: with 500 spent and 600 paid out, the unsigned difference
    // would wrap to a huge fee.
    if (output_total > spent_total) {
        return std::unexpected(fmt::format("transaction pays out {} sat but spends only {} sat",
                                           output_total, spent_total));
    }
    const std::uint64_t fee = spent_total - output_total;
    return PaidFee{fee, consensus::policy::fee_rate(fee, size)};
}

std::expected<std::vector<std::uint64_t>, std::string> compute_bump(
    const PaidFee& original, std::uint64_t new_rate, std::uint64_t size,
    std::span<const std::uint64_t> values) {
    if (new_rate <= original.rate) {
        return std::unexpected(
            fmt::format("new fee rate ({} sat/byte) must be higher than original ({} sat/byte)",
                        new_rate, original.rate));
    }
    if (values.empty()) {
        return std::unexpected(std::string("transaction has no outputs"));
    }
    std::uint64_t new_fee = 0;
    if (__builtin_mul_overflow(new_rate, size, &new_fee)) {
        return std::unexpected(std::string(kOverflow));
    }
    // Only a replacement that drops the original's memo is smaller; paying the new rate on it must
    // still not lower the fee.
    if (new_fee < original.fee) {
        return std::unexpected(fmt::format(
            "new fee rate ({} sat/byte) pays {} sat on the {}-byte replacement, less than the "
            "original fee of {} sat",
            new_rate, new_fee, size, original.fee));
    }
    // Cannot wrap, since a new fee below the original was refused above. An original of 1000 sat
    // bumped to 10 sat/byte on 250 bytes gives 2500 - 1000 = 1500 extra, so change of 5000 becomes
    // 3500.
    const std::uint64_t extra = new_fee - original.fee;
    // Change equal to the extra fee passes and leaves a last output of 0.
    if (values.back() < extra) {
        return std::unexpected(fmt::format(
            "not enough change to bump fee: change output is {} sat but extra fee required is {} "
            "sat",
            values.back(), extra));
    }
    std::vector<std::uint64_t> bumped(values.begin(), values.end());
    bumped.back() -= extra;
    return bumped;
}

}  // namespace talyx::cli::bump_fee
