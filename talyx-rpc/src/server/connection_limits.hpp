#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace talyx::rpc {

// What one client may hold of the server; tests shorten the time-outs and the connection count.
struct ConnectionLimits {
    std::chrono::steady_clock::duration header_timeout = std::chrono::seconds(30);
    std::chrono::steady_clock::duration body_timeout = std::chrono::seconds(30);
    // Between the requests of a kept-alive connection.
    std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(60);
    std::uint32_t max_header_bytes = 8 * 1024;
    std::uint64_t max_body_bytes = 1'000'000;
    std::size_t max_connections = 1024;
};

}  // namespace talyx::rpc
