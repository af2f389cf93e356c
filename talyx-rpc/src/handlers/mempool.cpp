/*
 * Lists the pool page by page and summarises its fee rates. Both handlers gather their data under
 * the node's read lock and do the sorting, counting and JSON after releasing it. The statistics
 * come from one list of fee entries: sorted rates give the extremes and percentiles, and the
 * extremes in turn set the histogram's buckets. An empty pool yields zeros and an empty histogram.
 */
#include "handlers/mempool.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <span>
#include <vector>

#include <talyx/rpc/extract.hpp>
#include <talyx/runtime/saturating.hpp>

#include "handlers/reply.hpp"

namespace talyx::rpc::handlers {

namespace {

using boost::asio::awaitable;
using nlohmann::ordered_json;

constexpr std::uint64_t kDefaultPage = 50;
constexpr std::uint64_t kMaxPage = 500;
constexpr std::uint64_t kBuckets = 10;
constexpr std::uint64_t kNextBlockBytes = 1'000'000;
constexpr std::array<std::uint64_t, 8> kPercentiles{5, 10, 25, 50, 75, 90, 95, 99};

ordered_json listing_row(const node::MempoolListing& listing) {
    return ordered_json{{"txid", listing.txid.to_hex()},
                        {"size", listing.size},
                        {"fee_sat", listing.fee},
                        {"nonce", listing.tx.nonce},
                        {"input_count", listing.tx.inputs.size()},
                        {"output_count", listing.tx.outputs.size()}};
}

awaitable<HttpResponse> get_mempool(const HandlerContext& context, const HttpRequest& request,
                                    const PathParams&) {
    auto query = pagination_query(request);
    if (!query) {
        co_return query.error();
    }
    // No limit gives 50 rows and a limit of 1000 gives 500; the reply carries the limit as
    // applied, not as asked.
    const auto limit = std::min(query->limit.value_or(kDefaultPage), kMaxPage);
    const auto offset = query->offset.value_or(0);
    std::vector<node::MempoolListing> page;
    std::uint64_t total = 0;
    std::uint64_t total_size = 0;
    {
        // The totals and the page are read under one lock, so they describe the same pool.
        auto node = co_await context.node->read();
        total = node->mempool().entries().size();
        total_size = node->mempool().total_bytes();
        page = node->mempool_page(offset, limit);
    }
    auto rows = ordered_json::array();
    for (const auto& listing : page) {
        rows.push_back(listing_row(listing));
    }
    // Taken before `rows` is moved into the reply. It counts this page's rows, while `total`
    // counts the whole pool.
    const auto count = rows.size();
    co_return reply(ordered_json{{"transactions", std::move(rows)},
                                 {"count", count},
                                 {"total", total},
                                 {"total_size", total_size},
                                 {"limit", limit},
                                 {"offset", offset}});
}

// `min` and `max` must be the lowest and highest rates among the entries: a rate below `min` would
// wrap in the subtraction and land in the last bucket.
ordered_json histogram(std::span<const node::MempoolFeeEntry> entries, std::uint64_t min,
                       std::uint64_t max) {
    const std::uint64_t spread = max - min;
    // The spread divided by ten, rounded up: rates from 5 to 30 have a spread of 25 and a width of
    // 3. When all rates are equal the width is 1, which avoids dividing by zero and puts
    // everything in the first bucket.
    const std::uint64_t width = spread == 0 ? 1 : spread / kBuckets + (spread % kBuckets != 0);
    std::array<std::uint64_t, kBuckets> counts{};
    std::array<std::uint64_t, kBuckets> sizes{};
    for (const auto& entry : entries) {
        // A spread that divides evenly by ten needs the clamp: from 1 to 21 the width is 2, and
        // the rate 21 gives (21 - 1) / 2 = 10, one past the last bucket.
        const auto bucket = std::min((entry.fee_rate - min) / width, kBuckets - 1);
        ++counts[bucket];
        sizes[bucket] = runtime::saturating_add(sizes[bucket], entry.size);
    }
    auto buckets = ordered_json::array();
    for (std::uint64_t i = 0; i < kBuckets; ++i) {
        // Both ends are inclusive: with a minimum of 5 and a width of 3 the first bucket is 5 to 7
        // and the second 8 to 10.
        buckets.push_back(ordered_json{{"min_rate", min + i * width},
                                       {"max_rate", min + (i + 1) * width - 1},
                                       {"count", counts[i]},
                                       {"size_bytes", sizes[i]}});
    }
    return buckets;
}

// Highest fee rate first, as a miner would fill a block; the walk ends at the first entry that
// no longer fits.
ordered_json next_block(std::span<const node::MempoolFeeEntry> entries) {
    // Equal rates keep the order they came in.
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorts positions, leaving the caller's entries alone. The sort is not stable, so the
    // comparison of positions is what settles equal rates.
    std::ranges::sort(order, [&entries](std::size_t a, std::size_t b) {
        return entries[a].fee_rate > entries[b].fee_rate ||
               (entries[a].fee_rate == entries[b].fee_rate && a < b);
    });
    std::uint64_t taken = 0;
    std::uint64_t bytes = 0;
    std::uint64_t fees = 0;
    for (const auto position : order) {
        const auto& entry = entries[position];
        // `bytes` never exceeds the block size, so this subtraction can't wrap, whereas adding a
        // huge entry size could. After 600,000 bytes an entry of 500,000 ends the walk, even if a
        // smaller one follows.
        if (entry.size > kNextBlockBytes - bytes) {
            break;
        }
        bytes += entry.size;
        ++taken;
        fees = runtime::saturating_add(fees, entry.fee);
    }
    return ordered_json{{"tx_count", taken}, {"size_bytes", bytes}, {"total_fees", fees}};
}

// The fee entries summarised, taken in the order given.
ordered_json mempool_stats(std::span<const node::MempoolFeeEntry> entries) {
    const std::uint64_t n = entries.size();
    std::uint64_t size_bytes = 0;
    std::vector<std::uint64_t> rates;
    rates.reserve(n);
    // Wide enough that no pool's rates can overflow it.
    unsigned __int128 rate_sum = 0;
    for (const auto& entry : entries) {
        size_bytes = runtime::saturating_add(size_bytes, entry.size);
        rates.push_back(entry.fee_rate);
        rate_sum += entry.fee_rate;
    }
    // The percentiles and the front and back reads below rely on this order.
    std::ranges::sort(rates);
    ordered_json percentiles;
    for (const auto p : kPercentiles) {
        // The nearest-rank percentile, as a zero-based index: for 10 rates, p25 is (250 - 1) / 100
        // = 2, the third lowest, and p99 is 989 / 100 = 9, the highest. The test for 0 comes first
        // because n - 1 would wrap on an empty pool.
        percentiles["p" + std::to_string(p)] =
            n == 0 ? 0 : rates[std::min(n - 1, (n * p - 1) / 100)];
    }
    const std::uint64_t min = n == 0 ? 0 : rates.front();
    const std::uint64_t max = n == 0 ? 0 : rates.back();
    return ordered_json{
        {"count", n},
        {"size_bytes", size_bytes},
        {"fee_histogram", n == 0 ? ordered_json::array() : histogram(entries, min, max)},
        {"fee_percentiles", std::move(percentiles)},
        {"min_fee_rate", min},
        {"max_fee_rate", max},
        {"avg_fee_rate", n == 0 ? 0.0 : static_cast<double>(rate_sum) / static_cast<double>(n)},
        {"next_block_estimate", next_block(entries)},
        {"rbf_count", 0}};
}

awaitable<HttpResponse> get_mempool_stats(const HandlerContext& context, const HttpRequest&,
                                          const PathParams&) {
    std::vector<node::MempoolFeeEntry> entries;
    {
        auto node = co_await context.node->read();
        entries = node->mempool_fee_entries();
    }
    co_return reply(mempool_stats(entries));
}

}  // namespace

void add_mempool_handlers(HandlerSet& handlers) {
    handlers.add("/mempool", get_mempool);
    handlers.add("/mempool/stats", get_mempool_stats);
}

}  // namespace talyx::rpc::handlers
