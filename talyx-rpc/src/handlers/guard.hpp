#pragma once

#include <talyx/rpc/route.hpp>

namespace talyx::rpc::handlers {

// "/guard/status" and "/guard/alerts": the guard's records as they are, 404 without a guard;
// "/ai/analysis": the transaction anomaly detector's audit, under the node's read lock.
void add_guard_handlers(HandlerSet& handlers);

}  // namespace talyx::rpc::handlers
