#pragma once

#include <talyx/rpc/route.hpp>

namespace talyx::rpc::handlers {

// The compute protocol: jobs ("/ai/compute/job...", "/ai/compute/jobs/address/:address"), worker
// results, workers and verifiers, disputes and settlements.
void add_compute_handlers(HandlerSet& handlers);

}  // namespace talyx::rpc::handlers
