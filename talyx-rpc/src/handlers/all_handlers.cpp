#include <talyx/rpc/rpc_server.hpp>

#include "handlers/blocks.hpp"
#include "handlers/metrics.hpp"
#include "handlers/peers.hpp"
#include "handlers/status.hpp"
#include "handlers/submit.hpp"
#include "handlers/tx.hpp"

namespace talyx::rpc {

HandlerSet all_handlers() {
    HandlerSet handlers;
    handlers::add_submit_handlers(handlers);
    handlers::add_status_handlers(handlers);
    handlers::add_block_handlers(handlers);
    handlers::add_tx_handlers(handlers);
    handlers::add_peer_handlers(handlers);
    handlers::add_metrics_handlers(handlers);
    return handlers;
}

}  // namespace talyx::rpc
