// Byte streams a peer can send, read frame after frame by a connection's reader over a loopback
// socket until the stream ends. Every stream must end in an error (the sender closed) without a
// crash, a hang or an allocation beyond the frame limit, and each message read must encode again.

#include <cstddef>
#include <cstdint>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <talyx/node/network/codec.hpp>
#include <talyx/node/network/socket_connection.hpp>
#include <talyx/runtime/log.hpp>

#include "fuzz_check.hpp"

namespace {

namespace network = talyx::node::network;
using boost::asio::ip::tcp;

struct Loopback {
    Loopback() { talyx::runtime::log::discard_output(); }
    boost::asio::io_context context;
    tcp::acceptor acceptor{context, {boost::asio::ip::make_address("127.0.0.1"), 0}};
};

// Asynchronous throughout: libFuzzer's timer signals interrupt blocking socket calls.
boost::asio::awaitable<void> exchange(tcp::acceptor& acceptor, std::span<const std::uint8_t> bytes,
                                      bool& ended) {
    const auto tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
    tcp::socket sender(co_await boost::asio::this_coro::executor);
    auto [connect_error] = co_await sender.async_connect(acceptor.local_endpoint(), tuple);
    auto [accept_error, receiver] = co_await acceptor.async_accept(tuple);
    auto [write_error, written] = co_await boost::asio::async_write(
        sender, boost::asio::buffer(bytes.data(), bytes.size()), tuple);
    TALYX_FUZZ_CHECK(!connect_error && !accept_error && !write_error && written == bytes.size());
    sender.shutdown(tcp::socket::shutdown_send);
    const auto peer = network::to_socket_address(receiver.remote_endpoint());
    const auto connection = network::make_connection(std::move(receiver), peer);
    while (true) {
        auto message = co_await connection.receive();
        if (!message) {
            (void)message.error().message();
            ended = true;
            co_return;
        }
        TALYX_FUZZ_CHECK(network::encode(*message).has_value());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Loopback loop;
    bool ended = false;
    boost::asio::co_spawn(loop.context, exchange(loop.acceptor, {data, size}, ended),
                          boost::asio::detached);
    loop.context.restart();
    loop.context.run();
    TALYX_FUZZ_CHECK(ended);
    return 0;
}
