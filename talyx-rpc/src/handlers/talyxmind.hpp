#pragma once

#include <talyx/rpc/route.hpp>

namespace talyx::rpc::handlers {

// The "/talyx" documents for dashboards: the guard's status summary, its newest alerts and the
// serious ones among them, and the fixed enable and configuration answers. Every object keeps
// its keys in byte order; a node without a guard answers "unavailable" documents with 200.
void add_talyxmind_handlers(HandlerSet& handlers);

}  // namespace talyx::rpc::handlers
