#pragma once

#include <talyx/rpc/route.hpp>

namespace talyx::rpc::handlers {

// "/peers" and "/peer_count": the peers whose handshake is complete. Without networking, none.
void add_peer_handlers(HandlerSet& handlers);

}  // namespace talyx::rpc::handlers
