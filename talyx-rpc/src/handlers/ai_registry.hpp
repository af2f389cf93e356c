#pragma once

#include <talyx/rpc/route.hpp>

namespace talyx::rpc::handlers {

// The model registry ("/ai/model/...", "/ai/models/recent"), inference requests
// ("/ai/inference/...") and reputation and stakes ("/ai/reputation/...", "/ai/models/ranked",
// "/ai/stake...").
void add_ai_registry_handlers(HandlerSet& handlers);

}  // namespace talyx::rpc::handlers
