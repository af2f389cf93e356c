#pragma once

#include <talyx/rpc/route.hpp>

namespace talyx::rpc::handlers {

// "/community/send", "/community/messages" and "/community/username/:address": the chat of the
// node's community service, reached through the network service.
void add_community_handlers(HandlerSet& handlers);

}  // namespace talyx::rpc::handlers
