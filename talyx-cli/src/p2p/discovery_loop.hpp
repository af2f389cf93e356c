#pragma once

#include <boost/asio/awaitable.hpp>

#include "p2p/p2p_context.hpp"

namespace talyx::cli::p2p {

// Every tick, when a pass is due, dials known addresses that are neither ourselves, connected
// nor being dialled, as many as there are free outbound slots.
boost::asio::awaitable<void> discovery_loop(ContextHandle context, ServiceHandle service);

// One attempt on a discovered address and, once registered, its connection until it ends.
boost::asio::awaitable<void> connect_discovered_peer(node::network::SocketAddress address,
                                                     ContextHandle context, ServiceHandle service);

}  // namespace talyx::cli::p2p
