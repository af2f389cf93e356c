#include "bump_fee/fee.hpp"

#include <fmt/format.h>

namespace talyx::cli::bump_fee {

std::expected<std::vector<std::uint64_t>, std::string> compute_bump(
    std::uint64_t old_rate, std::uint64_t new_rate, std::uint64_t size,
    std::span<const std::uint64_t> values) {
    if (new_rate <= old_rate) {
        return std::unexpected(
            fmt::format("new fee rate ({} sat/byte) must be higher than original ({} sat/byte)",
                        new_rate, old_rate));
    }
    if (values.empty()) {
        return std::unexpected(std::string("transaction has no outputs"));
    }
    std::uint64_t extra = 0;
    if (__builtin_mul_overflow(new_rate - old_rate, size, &extra)) {
        return std::unexpected(std::string("fee calculation overflow"));
    }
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
