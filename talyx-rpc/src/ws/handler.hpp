#pragma once

#include <talyx/rpc/route.hpp>

namespace talyx::rpc::ws {

// GET "/ws". The connection hands upgrade requests to the event stream before any handler runs;
// the handler answers the requests that do not ask for an upgrade.
void add_ws_handler(HandlerSet& handlers);

}  // namespace talyx::rpc::ws
