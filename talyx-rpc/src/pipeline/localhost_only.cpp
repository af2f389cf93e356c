#include "pipeline/localhost_only.hpp"

#include "pipeline/loopback.hpp"

namespace talyx::rpc {

bool loopback_write_allowed(const HttpRequest& request) {
    const auto* host = request.header("host");
    return is_loopback(request.peer.address()) && host != nullptr && is_loopback_host(*host);
}

}  // namespace talyx::rpc
