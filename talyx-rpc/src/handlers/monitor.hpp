#pragma once

#include <talyx/rpc/route.hpp>

namespace talyx::rpc::handlers {

// The "/monitor" views of the monitor's reports: the newest report, its health part and its
// recommendations, and the newest reports and alerts as lists. 404 without a report list.
void add_monitor_handlers(HandlerSet& handlers);

}  // namespace talyx::rpc::handlers
