/*
 * Builds one HandlerSet by passing it by reference through the add function of each handler group
 * included here, then hands it to the caller by value. A new group needs both its header and its
 * call in this function, or its routes are absent from the returned set.
 */
#include <talyx/rpc/rpc_server.hpp>

#include "handlers/address.hpp"
#include "handlers/ai_registry.hpp"
#include "handlers/analytics.hpp"
#include "handlers/blocks.hpp"
#include "handlers/community.hpp"
#include "handlers/compute.hpp"
#include "handlers/fees.hpp"
#include "handlers/guard.hpp"
#include "handlers/mempool.hpp"
#include "handlers/metrics.hpp"
#include "handlers/monitor.hpp"
#include "handlers/peers.hpp"
#include "handlers/status.hpp"
#include "handlers/submit.hpp"
#include "handlers/talyxmind.hpp"
#include "handlers/tx.hpp"
#include "ws/handler.hpp"

namespace talyx::rpc {

HandlerSet all_handlers() {
    HandlerSet handlers;
    handlers::add_submit_handlers(handlers);
    handlers::add_status_handlers(handlers);
    handlers::add_block_handlers(handlers);
    handlers::add_tx_handlers(handlers);
    handlers::add_peer_handlers(handlers);
    handlers::add_metrics_handlers(handlers);
    handlers::add_address_handlers(handlers);
    handlers::add_mempool_handlers(handlers);
    handlers::add_fee_handlers(handlers);
    handlers::add_analytics_handlers(handlers);
    // The WebSocket handler lives in its own namespace but goes into the same set as the HTTP
    // groups.
    ws::add_ws_handler(handlers);
    handlers::add_talyxmind_handlers(handlers);
    handlers::add_guard_handlers(handlers);
    handlers::add_monitor_handlers(handlers);
    handlers::add_community_handlers(handlers);
    handlers::add_ai_registry_handlers(handlers);
    handlers::add_compute_handlers(handlers);
    return handlers;
}

}  // namespace talyx::rpc
