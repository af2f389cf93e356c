/*
 * Answers the statistics routes by reading the node under its read lock and passing blocks to the
 * calculations in chain_statistics. The three routes share one path: `answer` takes the lock, runs
 * a plain function that returns JSON or an ApiError, releases the lock and turns the result into a
 * reply. The two chain routes differ only in their window and calculation, while the block route
 * first decodes its hash and also needs the block's undo record and parent.
 */
#include "handlers/analytics.hpp"

#include <limits>

#include <talyx/consensus/block_contents.hpp>
#include <talyx/rpc/extract.hpp>
#include <talyx/runtime/hex.hpp>

#include "handlers/chain_statistics.hpp"
#include "handlers/reply.hpp"

namespace talyx::rpc::handlers {

namespace {

using boost::asio::awaitable;
using nlohmann::ordered_json;
using primitives::Hash256;
using Answer = std::expected<ordered_json, ApiError>;

// Upper bounds, since a young chain returns fewer blocks. A window of 100 blocks gives at most 99
// intervals, and one of 10 gives at most 9.
constexpr std::uint64_t kAnalyticsBlocks = 100;
constexpr std::uint64_t kHashrateBlocks = 10;

std::unexpected<ApiError> blocks_failed(const node::NodeError& error) {
    return std::unexpected(
        ApiError(api_error::Internal{"Failed to query blocks: " + error.message()}));
}

Answer analytics(const node::Node& node) {
    const std::uint64_t height = node.chain_state().best_height().value_or(0);
    auto blocks = node.get_recent_blocks(kAnalyticsBlocks);
    if (!blocks) {
        return blocks_failed(blocks.error());
    }
    // With fewer than two blocks chain_analytics answers fixed figures and ignores the median, so
    // the mempool is not asked.
    std::uint64_t median = 0;
    if (blocks->size() >= 2) {
        const auto stats = node.mempool_fee_rate_stats();
        // The median comes from the transactions waiting in the mempool, not from the blocks. When
        // there are no statistics the configured minimum rate stands in for it.
        median = stats ? stats->p50 : node.config().min_fee_rate;
    }
    return chain_analytics(*blocks, height, median);
}

Answer hashrate(const node::Node& node) {
    auto blocks = node.get_recent_blocks(kHashrateBlocks);
    if (!blocks) {
        return blocks_failed(blocks.error());
    }
    return hashrate_estimate(*blocks);
}

// Seconds since the parent block; 0 for the genesis block, a parent that cannot be read, or a
// parent that is not older.
double seconds_since_parent(const node::Node& node, const primitives::BlockHeader& header) {
    if (header.prev_block_hash == Hash256{}) {
        return 0.0;
    }
    auto parent = node.get_block(header.prev_block_hash);
    if (!parent || !*parent) {
        return 0.0;
    }
    // Widened to signed 64 bits before subtracting, so a parent stamped 1060 under a block stamped
    // 1000 gives -60, answered as 0, and not a huge wrapped number.
    const auto gap = std::int64_t{header.timestamp} - std::int64_t{(*parent)->header.timestamp};
    return gap > 0 ? static_cast<double>(gap) : 0.0;
}

// Sums the outputs of the first transaction, so the figure includes collected fees as well as new
// coins; a block without transactions gives 0.
std::uint64_t coinbase_value(const primitives::Block& block) {
    std::uint64_t value = 0;
    if (!block.transactions.empty()) {
        for (const auto& output : block.transactions.front().outputs) {
            // On overflow the builtin has already stored the wrapped sum, so it is replaced by the
            // maximum. Later outputs cannot lower it: adding to the maximum either leaves it or
            // overflows again.
            if (__builtin_add_overflow(value, output.value.units(), &value)) {
                value = std::numeric_limits<std::uint64_t>::max();
            }
        }
    }
    return value;
}

Answer block_stats(const node::Node& node, const std::string& text, const Hash256& hash) {
    auto found = node.get_block(hash);
    if (!found) {
        return std::unexpected(
            ApiError(api_error::Internal{"Block query error: " + found.error().message()}));
    }
    if (!*found) {
        return std::unexpected(ApiError(api_error::NotFound{text}));
    }
    const auto& block = **found;
    // A block that was never on the active chain has no undo record, and its fees are unknown.
    auto undo = node.chain_state().storage().get_block_undo(hash);
    // A failed read is a 500, unlike an absent record, which still gets an answer.
    if (!undo) {
        return std::unexpected(
            ApiError(api_error::Internal{"Block query error: " + undo.error().message()}));
    }
    // Without an undo record the fee fields are all 0 while the other fields are still filled in,
    // so zero fees here can also mean unknown fees.
    const BlockFees fees = *undo ? block_fees(block, (*undo)->spent_utxos) : BlockFees{};
    return ordered_json{{"block_hash", text},
                        {"height", consensus::block_height(block).value_or(0)},
                        {"block_time_secs", seconds_since_parent(node, block.header)},
                        {"fee_total_sat", fees.total_sat},
                        {"avg_fee_rate", fees.average_rate},
                        {"min_fee_rate", fees.min_rate},
                        {"max_fee_rate", fees.max_rate},
                        {"coinbase_value", coinbase_value(block)},
                        {"tx_count", block.transactions.size()}};
}

// `read` runs synchronously while the lock is held, so it must return values that do not point
// into the node.
template <typename Read>
awaitable<HttpResponse> answer(const HandlerContext& context, Read read) {
    Answer result;
    {
        // The inner scope ends the lock before the reply is built.
        auto node = co_await context.node->read();
        result = read(*node);
    }
    co_return reply(result);
}

awaitable<HttpResponse> get_analytics(const HandlerContext& context, const HttpRequest&,
                                      const PathParams&) {
    co_return co_await answer(context, analytics);
}

awaitable<HttpResponse> get_network_hashrate(const HandlerContext& context, const HttpRequest&,
                                             const PathParams&) {
    co_return co_await answer(context, hashrate);
}

awaitable<HttpResponse> get_block_stats(const HandlerContext& context, const HttpRequest&,
                                        const PathParams& params) {
    auto text = path_text(params, "hash");
    if (!text) {
        co_return text.error();
    }
    // The length is tested before decoding so that a short or long hash gets its own message, and
    // the decoder is handed exactly the digits that fill the hash.
    if (text->size() != 2 * Hash256::kLength) {
        co_return reply(std::unexpected(
            ApiError(api_error::BadRequest{"Invalid hash format (expected 64 hex chars)"})));
    }
    Hash256 hash;
    if (!runtime::from_hex_into(*text, hash.bytes)) {
        co_return reply(std::unexpected(ApiError(api_error::BadRequest{"Invalid hex encoding"})));
    }
    // Capturing by reference is sound because both locals live in this coroutine's frame, which
    // stays suspended until `answer` finishes.
    co_return co_await answer(
        context, [&text, &hash](const node::Node& node) { return block_stats(node, *text, hash); });
}

}  // namespace

void add_analytics_handlers(HandlerSet& handlers) {
    handlers.add("/analytics", get_analytics);
    handlers.add("/network/hashrate", get_network_hashrate);
    handlers.add("/block/:hash/stats", get_block_stats);
}

}  // namespace talyx::rpc::handlers
