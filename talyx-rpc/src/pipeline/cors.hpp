#pragma once

#include <string_view>

#include <talyx/rpc/http_message.hpp>

namespace talyx::rpc {

// Only pages served from this machine over plain http may read the answers; "null" (sandboxed
// frames, local files) may not.
bool cors_origin_allowed(std::string_view origin);

// An OPTIONS request asking which method it may use.
bool is_preflight(const HttpRequest& request);

// The filter answers a preflight itself, before the rate limit and the token check.
HttpResponse preflight_response(const HttpRequest& request);

// Every other answer names an allowed origin back to the browser.
void add_allowed_origin(const HttpRequest& request, HttpResponse& response);

}  // namespace talyx::rpc
