#include <talyx/rpc/rpc_server.hpp>

namespace talyx::rpc {

HandlerSet all_handlers() {
    return HandlerSet{};
}

}  // namespace talyx::rpc
