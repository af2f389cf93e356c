/*
 * Opens outgoing TCP connections and translates between Asio endpoints and the node's own socket
 * addresses. connect goes through to_endpoint, the socket and back through to_socket_address, and
 * make_connection wraps the result in a shared stream with its time-outs.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <talyx/node/network/socket_connection.hpp>

#include "stream.hpp"

namespace talyx::node::network {

Connection make_connection(boost::asio::ip::tcp::socket socket, SocketAddress peer_address,
                           TransportTimeouts timeouts) {
    // Messages are framed whole before they are written: holding back a small one until the
    // last is acknowledged only adds the peer's delayed-acknowledgement time to a round trip.
    boost::system::error_code ignored;
    // A failure here is ignored because the connection works without the option, only with more
    // delay.
    socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    return Connection(std::make_shared<detail::Stream>(std::move(socket), timeouts), peer_address);
}

SocketAddress to_socket_address(const boost::asio::ip::tcp::endpoint& endpoint) {
    auto ip = endpoint.address();
    if (ip.is_v4()) {
        return SocketAddress{Ipv4{ip.to_v4().to_bytes()}, endpoint.port(), 0, 0};
    }
    auto v6 = ip.to_v6();
    // The scope id is kept in both directions, since a link-local address is ambiguous without it.
    return SocketAddress{Ipv6{v6.to_bytes()}, endpoint.port(), 0,
                         static_cast<std::uint32_t>(v6.scope_id())};
}

boost::asio::ip::tcp::endpoint to_endpoint(const SocketAddress& address) {
    if (const auto* v4 = std::get_if<Ipv4>(&address.ip)) {
        return {boost::asio::ip::address_v4(v4->octets), address.port};
    }
    return {boost::asio::ip::address_v6(std::get<Ipv6>(address.ip).octets, address.scope_id),
            address.port};
}

boost::asio::awaitable<std::expected<Connection, TransportError>> connect(
    SocketAddress address, TransportTimeouts timeouts) {
    boost::asio::ip::tcp::socket socket(co_await boost::asio::this_coro::executor);
    // as_tuple delivers a failed connect as a value, which becomes a TransportError and not an
    // exception.
    auto [failed] = co_await socket.async_connect(
        to_endpoint(address), boost::asio::as_tuple(boost::asio::use_awaitable));
    if (failed) {
        co_return std::unexpected(transport_error::Io{IoKind::other, failed.message()});
    }
    boost::system::error_code error;
    // The peer may already have dropped the connection, in which case the socket has no remote
    // endpoint to report.
    auto remote = socket.remote_endpoint(error);
    if (error) {
        co_return std::unexpected(transport_error::Io{IoKind::other, error.message()});
    }
    co_return make_connection(std::move(socket), to_socket_address(remote), timeouts);
}

}  // namespace talyx::node::network
