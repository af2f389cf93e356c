#include "pipeline/localhost_only.hpp"

#include <algorithm>

#include "pipeline/cors.hpp"
#include "pipeline/loopback.hpp"

namespace talyx::rpc {

namespace {

bool loopback_write_allowed(const HttpRequest& request) {
    const auto* host = request.header("host");
    return is_loopback(request.peer.address()) && host != nullptr && is_loopback_host(*host);
}

// Only the pages the CORS filter lets read answers may act; every Origin a request carries
// must be one of them.
bool sent_by_foreign_page(const HttpRequest& request) {
    return std::any_of(request.headers.begin(), request.headers.end(), [](const auto& header) {
        return header.name == "origin" && !cors_origin_allowed(header.value);
    });
}

}  // namespace

bool allowed_without_token(const RouteSpec& route, const HttpRequest& request) {
    if (route.access == Access::write) {
        return loopback_write_allowed(request) && !sent_by_foreign_page(request);
    }
    if (route.upgrade == Upgrade::websocket) {
        return !sent_by_foreign_page(request);
    }
    return true;
}

}  // namespace talyx::rpc
