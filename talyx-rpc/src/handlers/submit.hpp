#pragma once

#include <talyx/rpc/route.hpp>

namespace talyx::rpc::handlers {

// "/submit_transaction": admits a signed transaction to the pool and relays it to the peers.
void add_submit_handlers(HandlerSet& handlers);

}  // namespace talyx::rpc::handlers
