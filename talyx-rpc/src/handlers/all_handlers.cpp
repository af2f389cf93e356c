#include <talyx/rpc/rpc_server.hpp>

#include "handlers/community.hpp"
#include "handlers/metrics.hpp"
#include "handlers/peers.hpp"
#include "handlers/status.hpp"

namespace talyx::rpc {

HandlerSet all_handlers() {
    HandlerSet handlers;
    handlers::add_status_handlers(handlers);
    handlers::add_peer_handlers(handlers);
    handlers::add_metrics_handlers(handlers);
    handlers::add_community_handlers(handlers);
    return handlers;
}

}  // namespace talyx::rpc
