#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include <talyx/node/network/outbound_queue.hpp>
#include <talyx/node/network/socket_address.hpp>
#include <talyx/node/network/transport.hpp>

namespace talyx::cli::p2p {

// Writes the connection's queued frames in order until the queue closes or a write fails. A peer
// that takes nothing for the write time-out loses its connection, and nothing more.
boost::asio::awaitable<void> outbound_writer_task(
    node::network::SocketAddress peer, std::shared_ptr<node::network::OutboundQueue> queue,
    node::network::ConnectionWriter writer);

}  // namespace talyx::cli::p2p
