/*
 * Answers the fee estimate from one locked view of the node. Two sets of figures go out side by
 * side: the configured minimum rate times multipliers picked by how full the pool is, and the
 * rates the node estimates itself. Products saturate instead of wrapping, so a huge configured
 * rate can't show up as a small fee.
 */
#include "handlers/fees.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "handlers/reply.hpp"

namespace talyx::rpc::handlers {

namespace {

using boost::asio::awaitable;
using nlohmann::ordered_json;

constexpr std::uint64_t kTypicalTxSize = 7369;

// The builtin returns true on overflow, and the result is then the largest 64-bit value.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max()
                                                  : product;
}

// A limit of 0 counts as 1, which avoids 0/0: an empty pool gives 0, and a single entry already
// gives 1.
double ratio(std::uint64_t part, std::uint64_t limit) {
    return static_cast<double>(part) / static_cast<double>(std::max<std::uint64_t>(limit, 1));
}

awaitable<HttpResponse> get_fee_estimate(const HandlerContext& context, const HttpRequest&,
                                         const PathParams&) {
    // Declared outside the block so that the node's lock is released before the reply is built.
    ordered_json estimate;
    {
        auto node = co_await context.node->read();
        const auto& config = node->config();
        const std::uint64_t count = node->mempool().entries().size();
        const std::uint64_t rate = config.min_fee_rate;
        // With a minimum rate of 3 and a nearly empty pool the multipliers are 1, 2 and 5, giving
        // rates of 3, 6 and 15.
        const auto tier = fee_multipliers(count, node->mempool().total_bytes(),
                                          config.mempool_max_count, config.mempool_max_size);
        const auto medium = saturating_mul(rate, tier.medium);
        const auto pool = node->estimate_fee_rates();
        estimate = ordered_json{
            {"low", saturating_mul(rate, tier.low)},
            {"medium", medium},
            {"high", saturating_mul(rate, tier.high)},
            {"typical_fee_sat", saturating_mul(medium, kTypicalTxSize)},
            {"min_fee_rate", rate},
            {"typical_tx_size", kTypicalTxSize},
            {"slow_sat_per_byte", pool.low},
            {"medium_sat_per_byte", pool.medium},
            {"fast_sat_per_byte", pool.high},
            {"next_block_sat_per_byte", pool.urgent},
            {"min_relay_sat_per_byte", pool.dynamic_min},
            {"mempool_tx_count", count},
            {"note", count > 0 ? fmt::format("Based on {} transactions in mempool", count)
                               : std::string("Mempool is empty \u2014 using minimum relay fee")}};
    }
    co_return reply(estimate);
}

}  // namespace

FeeMultipliers fee_multipliers(std::uint64_t count, std::uint64_t bytes, std::uint64_t max_count,
                               std::uint64_t max_size) {
    // The fuller measure decides: 300 of 1000 entries with 60% of the bytes used gives 0.6, hence
    // {4, 8, 20}. The bounds below are exclusive, so exactly 0.25 already falls in the second
    // tier.
    const double fullness =
        std::min(std::max(ratio(count, max_count), ratio(bytes, max_size)), 1.0);
    if (fullness < 0.25) {
        return {1, 2, 5};
    }
    if (fullness < 0.5) {
        return {2, 4, 10};
    }
    if (fullness < 0.75) {
        return {4, 8, 20};
    }
    return {8, 16, 40};
}

void add_fee_handlers(HandlerSet& handlers) {
    handlers.add("/fee/estimate", get_fee_estimate);
}

}  // namespace talyx::rpc::handlers
