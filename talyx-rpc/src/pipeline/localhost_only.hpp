#pragma once

#include <talyx/rpc/http_message.hpp>

namespace talyx::rpc {

// Without a token, a write route serves only a client on this machine that also names this
// machine as the host: a page elsewhere whose name resolves to 127.0.0.1 sends its own name.
bool loopback_write_allowed(const HttpRequest& request);

}  // namespace talyx::rpc
