/*
 * Registers the plain HTTP answer for "/ws": status 426 with an "upgrade" header that names the
 * protocol the client has to ask for.
 */
#include "ws/handler.hpp"

namespace talyx::rpc::ws {

namespace {

boost::asio::awaitable<HttpResponse> not_an_upgrade(const HandlerContext&, const HttpRequest&,
                                                    const PathParams&) {
    auto response = HttpResponse::text(426, "Expected a WebSocket upgrade request");
    response.headers.push_back({"upgrade", "websocket"});
    co_return response;
}

}  // namespace

void add_ws_handler(HandlerSet& handlers) {
    handlers.add("/ws", not_an_upgrade);
}

}  // namespace talyx::rpc::ws
