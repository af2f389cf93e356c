/*
 * Reports the chain tip and a short node summary. Each handler reads the node inside a scope that
 * holds its read lock and replies after that scope ends. A missing tip is treated in two ways: the
 * single-value routes answer with a NoData error, while the summary keeps its fields and puts null
 * in them.
 */
#include "handlers/status.hpp"

#include "handlers/reply.hpp"

namespace talyx::rpc::handlers {

namespace {

using boost::asio::awaitable;
using nlohmann::ordered_json;

// Keeps the key in the record with a null value, so clients see the same set of keys whether or
// not there is a tip.
template <typename T>
ordered_json or_null(const std::optional<T>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

awaitable<HttpResponse> get_best_block_hash(const HandlerContext& context, const HttpRequest&,
                                            const PathParams&) {
    std::optional<primitives::Hash256> hash;
    {
        auto node = co_await context.node->read();
        hash = node->chain_state().best_block_hash();
    }
    if (!hash) {
        co_return reply(std::unexpected(ApiError(api_error::NoData{"No best block"})));
    }
    co_return reply(ordered_json(hash->to_hex()));
}

awaitable<HttpResponse> get_best_height(const HandlerContext& context, const HttpRequest&,
                                        const PathParams&) {
    std::optional<std::uint32_t> height;
    {
        auto node = co_await context.node->read();
        height = node->chain_state().best_height();
    }
    if (!height) {
        co_return reply(std::unexpected(ApiError(api_error::NoData{"No best height"})));
    }
    co_return reply(ordered_json(*height));
}

awaitable<HttpResponse> node_info(const HandlerContext& context, const HttpRequest&,
                                  const PathParams&) {
    // Keys are written in the order they are first assigned, so moving the lines below reorders
    // the answer.
    ordered_json status;
    {
        auto node = co_await context.node->read();
        const auto hash = node->chain_state().best_block_hash();
        // or_null does not fit here, because the hash has to become hex text first.
        status["best_block_hash"] = hash ? ordered_json(hash->to_hex()) : ordered_json(nullptr);
        status["best_height"] = or_null(node->chain_state().best_height());
        status["mempool_size"] = node->mempool().entries().size();
        status["orphan_count"] = node->orphan_pool().size();
    }
    status["version"] = "Talyx Node v1.0.0";
    status["network"] = "talyx-mainnet-v1";
    // The ready peers, as "/peer_count" counts them; taken after the node's lock is let go.
    std::size_t peers = 0;
    if (context.network) {
        peers = co_await context.network->peers().ready_peer_count();
    }
    status["peers"] = peers;
    co_return reply(status);
}

}  // namespace

void add_status_handlers(HandlerSet& handlers) {
    handlers.add("/status", node_info);
    handlers.add("/best_block_hash", get_best_block_hash);
    handlers.add("/best_height", get_best_height);
    // The same handler as "/status", so both paths give the same record.
    handlers.add("/tip", node_info);
}

}  // namespace talyx::rpc::handlers
