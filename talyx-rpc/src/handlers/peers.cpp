/*
 * Answers the two peer routes from the network's peers, awaiting them only when the context
 * carries a network. Otherwise the values set beforehand, an empty array and zero, become a normal
 * 200 answer.
 */
#include "handlers/peers.hpp"

#include <talyx/node/network/socket_address.hpp>

#include "handlers/reply.hpp"

namespace talyx::rpc::handlers {

namespace {

using boost::asio::awaitable;
using nlohmann::ordered_json;

awaitable<HttpResponse> get_peers(const HandlerContext& context, const HttpRequest&,
                                  const PathParams&) {
    auto peers = ordered_json::array();
    if (context.network) {
        for (const auto& address : co_await context.network->peers().ready_peer_addresses()) {
            peers.push_back(
                ordered_json{{"address", node::network::to_string(address)}, {"connected", true}});
        }
    }
    // Taken before the move: the braces below are evaluated left to right, so a size read there
    // would be that of the moved-from array.
    const auto count = peers.size();
    co_return reply(ordered_json{{"peers", std::move(peers)}, {"count", count}});
}

awaitable<HttpResponse> get_peer_count(const HandlerContext& context, const HttpRequest&,
                                       const PathParams&) {
    std::size_t count = 0;
    if (context.network) {
        count = co_await context.network->peers().ready_peer_count();
    }
    co_return reply(ordered_json(count));
}

}  // namespace

void add_peer_handlers(HandlerSet& handlers) {
    handlers.add("/peers", get_peers);
    handlers.add("/peer_count", get_peer_count);
}

}  // namespace talyx::rpc::handlers
