#pragma once

#include <talyx/rpc/http_message.hpp>
#include <talyx/rpc/route.hpp>

namespace talyx::rpc {

// The guard of a node without a token. A write route serves only a client on this machine that
// also names this machine as the host: a page elsewhere whose name resolves to 127.0.0.1 sends
// its own name. Neither a write route nor the event stream serves a page of another site: a
// plain cross-site POST needs no preflight, and a page may open a WebSocket anywhere. Requests
// that name no page (curl, the tools) send no Origin.
bool allowed_without_token(const RouteSpec& route, const HttpRequest& request);

}  // namespace talyx::rpc
