#pragma once

#include <talyx/rpc/route.hpp>

namespace talyx::rpc::handlers {

// "/metrics", "/metrics/prometheus" and "/health": what monitoring systems read of the node.
void add_metrics_handlers(HandlerSet& handlers);

}  // namespace talyx::rpc::handlers
