/*
 * Looks up one transaction by its id and answers with its detail record. The handler turns the
 * path text into a hash, find_transaction searches by that hash, and the original text is kept for
 * the error message and the answer. An unknown id gives NoData, while trouble in the index or the
 * block store gives Internal, so clients can tell the two apart.
 */
#include "handlers/tx.hpp"

#include <talyx/rpc/extract.hpp>

#include "handlers/hash_param.hpp"
#include "handlers/reply.hpp"
#include "records/transaction_detail.hpp"

namespace talyx::rpc::handlers {

namespace {

using boost::asio::awaitable;
using nlohmann::ordered_json;

std::unexpected<ApiError> internal(std::string text) {
    return std::unexpected(ApiError(api_error::Internal{std::move(text)}));
}

// The pool first, then the chain's transaction index, under one holding of the read lock so
// that a block cannot move the transaction between the two looks.
awaitable<std::expected<primitives::Transaction, ApiError>> find_transaction(
    const HandlerContext& context, const primitives::Hash256& txid, const std::string& text) {
    auto node = co_await context.node->read();
    if (auto pooled = node->get_mempool_transaction(txid)) {
        co_return std::move(*pooled);
    }
    const auto& storage = node->chain_state().storage();
    auto location = storage.get_tx_location(txid);
    // Two levels of result: the outer one fails when the index cannot be read, and the inner one
    // is empty when the index has no such transaction.
    if (!location) {
        co_return internal("Index error: " + location.error().message());
    }
    if (!*location) {
        co_return std::unexpected(ApiError(api_error::NoData{"Transaction not found: " + text}));
    }
    auto block = storage.get_block((*location)->block_hash);
    if (!block) {
        co_return internal("Block load error: " + block.error().message());
    }
    const auto position = (*location)->tx_position;
    // The position comes from the index and the list from the stored block, so it is checked
    // before use. A block with 3 transactions accepts positions 0 to 2, and 3 ends in the error.
    if (position >= block->transactions.size()) {
        co_return internal("tx_position out of range");
    }
    co_return std::move(block->transactions[position]);
}

awaitable<HttpResponse> get_transaction(const HandlerContext& context, const HttpRequest&,
                                        const PathParams& params) {
    auto text = path_text(params, "txid");
    if (!text) {
        // Already a finished response, unlike the errors below, which still go through reply.
        co_return text.error();
    }
    auto txid = hash_param(*text, "Invalid txid format");
    if (!txid) {
        co_return reply(std::unexpected(txid.error()));
    }
    auto tx = co_await find_transaction(context, *txid, *text);
    if (!tx) {
        co_return reply(std::unexpected(tx.error()));
    }
    // The id as the client sent it, letter case included.
    co_return reply(records::transaction_detail(*tx, std::move(*text)));
}

}  // namespace

void add_tx_handlers(HandlerSet& handlers) {
    handlers.add("/tx/:txid", get_transaction);
}

}  // namespace talyx::rpc::handlers
