/*
 * Recognises browser preflights and writes the CORS headers for them and for ordinary answers.
 * Both paths go through add_allowed_origin, so a single origin test decides which pages may read
 * either kind.
 */
#include "pipeline/cors.hpp"

#include <algorithm>
#include <array>

namespace talyx::rpc {

bool cors_origin_allowed(std::string_view origin) {
    constexpr std::array<std::string_view, 3> kHosts{"http://localhost", "http://127.0.0.1",
                                                     "http://[::1]"};
    for (auto host : kHosts) {
        if (!origin.starts_with(host)) {
            continue;
        }
        // With port 3000 on localhost the rest is ":3000" and passes; a longer host name that
        // merely begins with "localhost" leaves text without a leading colon and fails.
        auto rest = origin.substr(host.size());
        if (rest.empty()) {
            return true;
        }
        auto port = rest.substr(1);
        return rest.front() == ':' && !port.empty() && port.size() <= 5 &&
               std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    return false;
}

bool is_preflight(const HttpRequest& request) {
    return request.method == "OPTIONS" &&
           request.header("access-control-request-method") != nullptr;
}

HttpResponse preflight_response(const HttpRequest& request) {
    // The status is 200 for a refused origin too; the absent allow-origin header is what makes the
    // browser stop.
    auto response = HttpResponse::empty(200);
    add_allowed_origin(request, response);
    response.headers.push_back({"access-control-allow-methods", "*"});
    response.headers.push_back({"access-control-allow-headers", "*"});
    return response;
}

void add_allowed_origin(const HttpRequest& request, HttpResponse& response) {
    const auto* origin = request.header("origin");
    if (origin != nullptr && cors_origin_allowed(*origin)) {
        response.headers.push_back({"access-control-allow-origin", *origin});
    }
    // Sent even when the origin is refused or absent: the answer depends on it, and a cache must
    // not reuse one origin's answer for another.
    response.headers.push_back({"vary", "origin"});
}

}  // namespace talyx::rpc
