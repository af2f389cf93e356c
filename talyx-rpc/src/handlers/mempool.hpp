#pragma once

#include <talyx/rpc/route.hpp>

namespace talyx::rpc::handlers {

// "/mempool" and "/mempool/stats": the pool's transactions one page at a time, and its fee
// rates summarised.
void add_mempool_handlers(HandlerSet& handlers);

}  // namespace talyx::rpc::handlers
