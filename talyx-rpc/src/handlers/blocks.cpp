/*
 * Serves stored blocks as summaries or transaction lists. A handler first parses its path or
 * query, returning the HTTP layer's rejection if that fails, then awaits a helper that takes the
 * node's read lock, fetches the data and returns it or an ApiError. Both hash routes go through
 * block_by_hash, which hands back an owned block, so their JSON is built after the lock is gone.
 * The height and recent-block helpers instead build their summaries while holding it.
 */
#include "handlers/blocks.hpp"

#include <algorithm>

#include <talyx/consensus/block_contents.hpp>
#include <talyx/rpc/extract.hpp>

#include "handlers/hash_param.hpp"
#include "handlers/reply.hpp"
#include "records/block_summary.hpp"
#include "records/transaction_detail.hpp"

namespace talyx::rpc::handlers {

namespace {

using boost::asio::awaitable;
using nlohmann::ordered_json;
using Answer = std::expected<ordered_json, ApiError>;

// Heights above this are refused with 400 before the node is touched. 2'000'000'000 fits in 32
// bits and so passes path_u32, but is stopped by this bound; 1'000'000'000 itself is still looked
// up.
constexpr std::uint32_t kMaxHeight = 1'000'000'000;
constexpr std::uint64_t kDefaultRecent = 10;
constexpr std::uint64_t kMaxRecent = 100;

// `what` is put directly before the node's message, so it must bring its own colon and space.
std::unexpected<ApiError> query_failed(std::string_view what, const node::NodeError& error) {
    return std::unexpected(ApiError(api_error::Internal{std::string(what) + error.message()}));
}

// The stored block under a hash segment; a block that is not stored answers 404 with the
// segment as sent.
awaitable<std::expected<primitives::Block, ApiError>> block_by_hash(const HandlerContext& context,
                                                                    const std::string& text,
                                                                    std::string_view wrong_length) {
    // Parsed before the lock is requested, so a malformed segment costs the node nothing. The
    // caller supplies the wrong-length text because the two hash routes word it differently.
    auto hash = hash_param(text, wrong_length);
    if (!hash) {
        co_return std::unexpected(hash.error());
    }
    auto node = co_await context.node->read();
    auto block = node->get_block(*hash);
    if (!block) {
        co_return query_failed("Failed to query block: ", block.error());
    }
    if (!*block) {
        co_return std::unexpected(ApiError(api_error::NotFound{text}));
    }
    // Moved out of the lookup result so the caller owns the block; the lock ends with this
    // coroutine and nothing may refer into the node afterwards.
    co_return std::move(**block);
}

awaitable<HttpResponse> get_block(const HandlerContext& context, const HttpRequest&,
                                  const PathParams& params) {
    auto text = path_text(params, "hash");
    if (!text) {
        co_return text.error();
    }
    auto block =
        co_await block_by_hash(context, *text, "Invalid hash format (expected 64 hex chars)");
    if (!block) {
        co_return reply(std::unexpected(block.error()));
    }
    co_return reply(records::block_summary(*block));
}

// Separates three failures: 400 for a height out of range, 500 for a failed query, and 404 when
// the chain has no block there, for instance "height 42".
awaitable<Answer> summary_at_height(const HandlerContext& context, std::uint32_t height) {
    if (height > kMaxHeight) {
        co_return std::unexpected(ApiError(api_error::BadRequest{"height out of range"}));
    }
    auto node = co_await context.node->read();
    auto block = node->get_block_by_height(height);
    if (!block) {
        co_return query_failed("Failed to query block: ", block.error());
    }
    if (!*block) {
        co_return std::unexpected(
            ApiError(api_error::NotFound{"height " + std::to_string(height)}));
    }
    // The height recorded in the block is preferred; the requested one is used only when the block
    // yields none.
    co_return records::block_summary(**block, consensus::block_height(**block).value_or(height));
}

awaitable<HttpResponse> get_block_by_height(const HandlerContext& context, const HttpRequest&,
                                            const PathParams& params) {
    auto height = path_u32(params, "height");
    if (!height) {
        co_return height.error();
    }
    co_return reply(co_await summary_at_height(context, *height));
}

awaitable<Answer> recent_blocks(const HandlerContext& context, const PaginationQuery& query) {
    // An absent limit becomes 10, 500 is cut to 100, and 0 stays 0. The offset has no upper bound
    // here. The reply reports the limit after this cut, not the one that was sent.
    const auto limit = std::min(query.limit.value_or(kDefaultRecent), kMaxRecent);
    const auto offset = query.offset.value_or(0);
    auto summaries = ordered_json::array();
    {
        // The scope holds the lock through the loop and drops it before the reply object is
        // assembled.
        auto node = co_await context.node->read();
        auto blocks = node->get_recent_blocks(limit, offset);
        if (!blocks) {
            co_return query_failed("Failed to query blocks: ", blocks.error());
        }
        for (const auto& block : *blocks) {
            summaries.push_back(records::block_summary(block));
        }
    }
    // Taken before the array is moved into the reply, since reading it afterwards would see a
    // moved-from value. It counts the blocks returned, which can be fewer than the limit, and is
    // not a total for the chain.
    const auto count = summaries.size();
    co_return ordered_json{
        {"blocks", std::move(summaries)}, {"count", count}, {"limit", limit}, {"offset", offset}};
}

awaitable<HttpResponse> get_recent_blocks(const HandlerContext& context, const HttpRequest& request,
                                          const PathParams&) {
    auto query = pagination_query(request);
    if (!query) {
        co_return query.error();
    }
    co_return reply(co_await recent_blocks(context, *query));
}

awaitable<HttpResponse> get_block_transactions(const HandlerContext& context, const HttpRequest&,
                                               const PathParams& params) {
    auto text = path_text(params, "hash");
    if (!text) {
        co_return text.error();
    }
    auto block = co_await block_by_hash(context, *text, "Invalid hash format");
    if (!block) {
        co_return reply(std::unexpected(block.error()));
    }
    auto rows = ordered_json::array();
    // Rows keep the block's own order, so the coinbase comes first, and the list is not paged: a
    // block's transactions are all returned at once.
    for (const auto& tx : block->transactions) {
        rows.push_back(records::transaction_detail(tx, tx.txid().to_hex()));
    }
    // Read before `rows` is moved from.
    const auto count = rows.size();
    co_return reply(ordered_json{{"transactions", std::move(rows)}, {"count", count}});
}

}  // namespace

void add_block_handlers(HandlerSet& handlers) {
    handlers.add("/block/:hash", get_block);
    handlers.add("/block/height/:height", get_block_by_height);
    handlers.add("/blocks/recent", get_recent_blocks);
    handlers.add("/block/:hash/txs", get_block_transactions);
}

}  // namespace talyx::rpc::handlers
