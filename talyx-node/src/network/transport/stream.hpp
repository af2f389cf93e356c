#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include <boost/asio/ip/tcp.hpp>

#include <talyx/node/network/transport.hpp>
#include <talyx/runtime/async/mutex.hpp>

namespace talyx::node::network::detail {

// The socket of one connection and the locks that keep its frames whole: one reader at a time,
// one writer at a time, while a read and a write may run side by side.
struct Stream {
    Stream(boost::asio::ip::tcp::socket connected, TransportTimeouts limits)
        : socket(std::move(connected)), timeouts(limits) {}

    // Small frames come many to a read: a read takes what the socket holds, up to this, and the
    // frames after the one asked for wait here for the next reads.
    static constexpr std::size_t kReadAheadBytes = 16 * 1024;

    boost::asio::ip::tcp::socket socket;
    TransportTimeouts timeouts;
    runtime::async::Mutex<std::monostate> read_turn;
    runtime::async::Mutex<std::monostate> write_turn;
    std::atomic<bool> shut_down{false};
    // Read ahead, for the holder of `read_turn` only: bytes [read_from, read_to) are unread.
    std::array<std::uint8_t, kReadAheadBytes> read_ahead;
    std::size_t read_from = 0;
    std::size_t read_to = 0;

    // Moves read-ahead bytes into the front of `out`; returns how many.
    std::size_t take_read_ahead(std::span<std::uint8_t> out) {
        const std::size_t count = std::min(out.size(), read_to - read_from);
        std::copy_n(read_ahead.begin() + static_cast<std::ptrdiff_t>(read_from), count,
                    out.begin());
        read_from += count;
        return count;
    }

    void shutdown() {
        shut_down = true;
        boost::system::error_code ignored;
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    }
};

}  // namespace talyx::node::network::detail
