#pragma once

#include <atomic>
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

    boost::asio::ip::tcp::socket socket;
    TransportTimeouts timeouts;
    runtime::async::Mutex<std::monostate> read_turn;
    runtime::async::Mutex<std::monostate> write_turn;
    std::atomic<bool> shut_down{false};

    void shutdown() {
        shut_down = true;
        boost::system::error_code ignored;
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    }
};

}  // namespace talyx::node::network::detail
