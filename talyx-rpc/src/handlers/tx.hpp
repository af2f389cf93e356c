#pragma once

#include <talyx/rpc/route.hpp>

namespace talyx::rpc::handlers {

// "/tx/:txid": a transaction of the pool or, failing that, of the chain's transaction index.
void add_tx_handlers(HandlerSet& handlers);

}  // namespace talyx::rpc::handlers
