#pragma once

#include <talyx/rpc/route.hpp>

namespace talyx::rpc::handlers {

// "/analytics", "/network/hashrate" and "/block/:hash/stats": statistics of the recent chain and
// of one block.
void add_analytics_handlers(HandlerSet& handlers);

}  // namespace talyx::rpc::handlers
