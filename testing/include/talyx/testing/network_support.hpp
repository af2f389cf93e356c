/*
 * Builds real loopback connections and simple blocks for network tests. Both pair helpers listen
 * on a fresh port, connect to it, accept, and wrap the accepted socket in a Connection; they
 * differ in whether the connecting end is a Connection too or a bare socket. The acceptor is local
 * to the helper, so it closes once the pair is made.
 */
#pragma once

#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <talyx/node/network/socket_connection.hpp>
#include <talyx/primitives/block.hpp>
#include <talyx/testing/async_support.hpp>

namespace talyx::node::network::testing {

using namespace talyx::testing;

inline const std::string kDevnetId = "talyx-dev-1";

inline SocketAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                          std::uint16_t port) {
    return SocketAddress{Ipv4{{a, b, c, d}}, port, 0, 0};
}

// A listener on 127.0.0.1 with a port the system picks.
inline boost::asio::ip::tcp::acceptor loopback_acceptor(
    const boost::asio::any_io_executor& executor) {
    return boost::asio::ip::tcp::acceptor(executor,
                                          {boost::asio::ip::make_address("127.0.0.1"), 0});
}

// Both ends of one loopback connection as Connections.
struct ConnectionPair {
    Connection client;
    Connection server;
};

inline boost::asio::awaitable<ConnectionPair> connection_pair(TransportTimeouts timeouts = {}) {
    auto acceptor = loopback_acceptor(co_await boost::asio::this_coro::executor);
    // The acceptor is already listening, so the system can complete the connection before
    // async_accept is called; the two can be awaited one after the other.
    auto client = co_await connect(to_socket_address(acceptor.local_endpoint()), timeouts);
    auto socket = co_await acceptor.async_accept(boost::asio::use_awaitable);
    // Read before the socket is moved into make_connection, after which it has no endpoint to ask.
    auto remote = to_socket_address(socket.remote_endpoint());
    co_return ConnectionPair{std::move(client).value(),
                             make_connection(std::move(socket), remote, timeouts)};
}

// A raw socket that writes whatever a test wants, and the Connection that reads it.
struct RawPair {
    boost::asio::ip::tcp::socket raw;
    Connection connection;
};

// The timeouts govern only the accepted end; the raw socket has none.
inline boost::asio::awaitable<RawPair> raw_pair(TransportTimeouts timeouts = {}) {
    auto executor = co_await boost::asio::this_coro::executor;
    auto acceptor = loopback_acceptor(executor);
    boost::asio::ip::tcp::socket raw(executor);
    co_await raw.async_connect(acceptor.local_endpoint(), boost::asio::use_awaitable);
    auto socket = co_await acceptor.async_accept(boost::asio::use_awaitable);
    auto remote = to_socket_address(socket.remote_endpoint());
    co_return RawPair{std::move(raw), make_connection(std::move(socket), remote, timeouts)};
}

// A block whose coinbase names `height`, padded by `padding` bytes of range proof.
inline primitives::Block sample_block(std::uint32_t height, std::size_t padding = 0) {
    // Nothing is mined here, and the header's parent, target, nonce and merkle root keep their
    // defaults.
    primitives::Transaction coinbase;
    coinbase.tx_type = primitives::TxType::coinbase;
    coinbase.nonce = height;
    if (padding > 0) {
        primitives::ConfidentialTxOutput output;
        output.range_proof_bytes.assign(padding, 0xab);
        coinbase.confidential_outputs.push_back(std::move(output));
    }
    primitives::Block block;
    block.header.version = 1;
    // With no merkle root computed, the timestamp alone sets apart the headers of different
    // heights: height 5 gives 1'700'000'005.
    block.header.timestamp = 1'700'000'000 + height;
    block.transactions.push_back(std::move(coinbase));
    return block;
}

}  // namespace talyx::node::network::testing
