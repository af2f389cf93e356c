#pragma once

#include <expected>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <talyx/node/network/socket_address.hpp>
#include <talyx/node/network/transport.hpp>

namespace talyx::cli::p2p {

// The node's listening endpoint for peer connections.
class Listener {
  public:
    explicit Listener(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

    std::expected<void, node::network::TransportError> bind(
        const node::network::SocketAddress& address);
    // The bound address, with the port the system chose for port 0.
    std::optional<node::network::SocketAddress> local_address() const;

    // The next inbound connection and its peer's address.
    boost::asio::awaitable<
        std::expected<std::pair<node::network::Connection, node::network::SocketAddress>,
                      node::network::TransportError>>
    accept();

  private:
    boost::asio::any_io_executor executor_;
    std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
};

}  // namespace talyx::cli::p2p
