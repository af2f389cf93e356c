#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include <talyx/node/network/outbound_queue.hpp>
#include <talyx/node/network/peer_manager.hpp>
#include <talyx/node/network/socket_address.hpp>
#include <talyx/node/network/transport.hpp>

namespace talyx::cli::p2p {

// Writes the connection's queued frames in order until the queue closes or a write fails. A peer
// that does not take a frame within the write time-out is punished: it does not read.
boost::asio::awaitable<void> outbound_writer_task(
    node::network::SocketAddress peer, std::shared_ptr<node::network::OutboundQueue> queue,
    node::network::ConnectionWriter writer, node::network::PeerManager peers,
    node::network::PeerId id);

}  // namespace talyx::cli::p2p
