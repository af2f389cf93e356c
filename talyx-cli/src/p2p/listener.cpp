/*
 * Opens a TCP acceptor, waits for peers on it and turns each accepted socket into a Connection
 * paired with its address. bind() has to succeed before accept() can deliver anything, since both
 * accept() and local_address() work on the optional acceptor that bind() fills. Socket failures
 * come back as TransportError values instead of exceptions.
 */
#include "p2p/listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <talyx/node/network/socket_connection.hpp>

namespace talyx::cli::p2p {

using namespace node::network;

namespace {

TransportError io_error(const boost::system::error_code& error) {
    return transport_error::Io{IoKind::other, error.message()};
}

}  // namespace

std::expected<void, TransportError> Listener::bind(const SocketAddress& address) {
    auto endpoint = to_endpoint(address);
    boost::asio::ip::tcp::acceptor acceptor(executor_);
    boost::system::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (!error) {
        // Address reuse takes effect only if set before bind. Each step here runs only while
        // `error` is clear, so the first failure is the one reported.
        acceptor.set_option(boost::asio::socket_base::reuse_address(true), error);
    }
    if (!error) {
        acceptor.bind(endpoint, error);
    }
    if (!error) {
        acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        return std::unexpected(io_error(error));
    }
    // Stored only after every step has succeeded: a failed bind leaves acceptor_ as it was, and
    // the local acceptor closes its socket on return.
    acceptor_.emplace(std::move(acceptor));
    return {};
}

std::optional<SocketAddress> Listener::local_address() const {
    if (!acceptor_) {
        return std::nullopt;
    }
    boost::system::error_code error;
    auto endpoint = acceptor_->local_endpoint(error);
    if (error) {
        return std::nullopt;
    }
    return to_socket_address(endpoint);
}

boost::asio::awaitable<std::expected<std::pair<Connection, SocketAddress>, TransportError>>
Listener::accept() {
    if (!acceptor_) {
        co_return std::unexpected(transport_error::Io{IoKind::other, "listener not bound"});
    }
    auto [error, socket] =
        co_await acceptor_->async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (error) {
        co_return std::unexpected(io_error(error));
    }
    boost::system::error_code remote_error;
    // The peer may be gone by now, leaving no remote address; that ends this accept with an error,
    // while the acceptor stays open for the next.
    auto remote = socket.remote_endpoint(remote_error);
    if (remote_error) {
        co_return std::unexpected(io_error(remote_error));
    }
    auto peer = to_socket_address(remote);
    co_return std::pair{make_connection(std::move(socket), peer), peer};
}

}  // namespace talyx::cli::p2p
