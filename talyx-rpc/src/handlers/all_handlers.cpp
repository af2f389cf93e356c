#include <talyx/rpc/rpc_server.hpp>

#include "handlers/guard.hpp"
#include "handlers/metrics.hpp"
#include "handlers/monitor.hpp"
#include "handlers/peers.hpp"
#include "handlers/status.hpp"
#include "handlers/talyxmind.hpp"

namespace talyx::rpc {

HandlerSet all_handlers() {
    HandlerSet handlers;
    handlers::add_status_handlers(handlers);
    handlers::add_peer_handlers(handlers);
    handlers::add_metrics_handlers(handlers);
    handlers::add_talyxmind_handlers(handlers);
    handlers::add_guard_handlers(handlers);
    handlers::add_monitor_handlers(handlers);
    return handlers;
}

}  // namespace talyx::rpc
