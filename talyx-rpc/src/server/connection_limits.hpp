#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace talyx::rpc {

// What one client may hold of the server; tests shorten the time-outs and the connection counts.
struct ConnectionLimits {
    // A head must be whole within this; a body may go this long without bytes arriving, since a
    // total limit on a body of up to a megabyte would refuse clients on slow links.
    std::chrono::steady_clock::duration header_timeout = std::chrono::seconds(30);
    std::chrono::steady_clock::duration body_timeout = std::chrono::seconds(30);
    // Between the requests of a kept-alive connection.
    std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(60);
    // The longest a send to a client may go without progress before the connection is cut; it
    // bounds an event stream's close handshake as well.
    std::chrono::steady_clock::duration send_timeout = std::chrono::seconds(10);
    std::uint32_t max_header_bytes = 8 * 1024;
    std::uint64_t max_body_bytes = 1'000'000;
    // Plain HTTP connections at once. Event streams leave this count once upgraded: their own
    // limiter bounds them, so that they cannot take the places of plain requests.
    std::size_t max_connections = 1024;
    // Connections of any kind from one client address.
    std::size_t max_per_address = 32;
    // A local proxy or tool speaks for many clients.
    std::size_t max_per_loopback_address = 256;
    // A body arriving at least this fast keeps its place on a full server ahead of connections
    // that are merely waiting or trickling: each byte buys 1/rate of a second of it, at most the
    // window ahead, so the rate is judged over the last seconds.
    std::uint64_t steady_body_bytes_per_second = 16 * 1024;
    std::chrono::steady_clock::duration steady_body_window = std::chrono::seconds(4);
    // Answers made and not yet taken by their clients, in all: past it, the connection whose
    // client has gone longest without taking any of its answer is closed.
    std::size_t max_answer_bytes_held = 64 << 20;
    // The kernel's send buffer of each connection, which it doubles for its bookkeeping: every
    // connection and stream taken by clients that stop reading holds about 256 MB of it in all,
    // where the kernel's own sizing would let each grow to megabytes.
    int send_buffer_bytes = 64 * 1024;
    // An event stream with more than this queued and not yet sent is closed as "lagged": half of
    // what the kernel lets the send buffer hold, so that the next event and the close still fit.
    std::size_t max_stream_backlog_bytes = 64 * 1024;
};

}  // namespace talyx::rpc
