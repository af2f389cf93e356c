#pragma once

// For the code that owns sockets (the listener and tests); everything else sees Connection only.

#include <boost/asio/ip/tcp.hpp>

#include <talyx/node/network/socket_address.hpp>
#include <talyx/node/network/transport.hpp>

namespace talyx::node::network {

// Wraps an accepted or connected socket.
Connection make_connection(boost::asio::ip::tcp::socket socket, SocketAddress peer_address,
                           TransportTimeouts timeouts = {});

SocketAddress to_socket_address(const boost::asio::ip::tcp::endpoint& endpoint);
boost::asio::ip::tcp::endpoint to_endpoint(const SocketAddress& address);

}  // namespace talyx::node::network
