#pragma once

#include <talyx/rpc/route.hpp>

namespace talyx::rpc::handlers {

// "/best_block_hash", "/best_height", "/tip" and "/status": the tip and a short status record,
// read from the node's memory under one holding of its read lock.
void add_status_handlers(HandlerSet& handlers);

}  // namespace talyx::rpc::handlers
