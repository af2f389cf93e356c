#pragma once

#include <expected>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include <talyx/node/network/peer_manager.hpp>
#include <talyx/node/network/transport.hpp>

#include "p2p/drive_error.hpp"
#include "p2p/peer_service.hpp"

namespace talyx::cli::p2p {

// Serves one registered connection until it ends: greets the peer, runs the handshake, reads and
// dispatches every message, and keeps the connection's writer running. On a normal end it has
// removed the peer; after an error the caller removes it.
boost::asio::awaitable<std::expected<void, DriveError>> drive_peer(
    node::network::Connection connection, node::network::SocketAddress listen_address,
    ServiceHandle service, node::network::PeerManager peers,
    std::shared_ptr<SharedDiscovery> discovery, node::network::PeerId id);

// An accepted connection's whole life.
boost::asio::awaitable<void> inbound_connection_task(node::network::Connection connection,
                                                     node::network::SocketAddress listen_address,
                                                     ServiceHandle service,
                                                     node::network::PeerManager peers,
                                                     std::shared_ptr<SharedDiscovery> discovery,
                                                     node::network::PeerId id,
                                                     node::network::SocketAddress peer_address);

}  // namespace talyx::cli::p2p
