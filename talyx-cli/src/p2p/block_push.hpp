#pragma once

#include <cstddef>

#include <boost/asio/awaitable.hpp>

#include <talyx/node/network/peer_manager.hpp>
#include <talyx/node/network/socket_address.hpp>

#include "p2p/peer_service.hpp"

namespace talyx::cli::p2p {

// The most blocks pushed after one handshake; header-first sync fetches anything older.
inline constexpr std::size_t kMaxPushedBlocks = 500;

// Queues for a peer that has just become Ready the newest blocks it lacks, at most `limit`,
// oldest first.
boost::asio::awaitable<void> push_missing_blocks(const node::network::SocketAddress& peer,
                                                 node::network::PeerId id,
                                                 const ServiceHandle& service,
                                                 node::network::PeerManager& peers,
                                                 std::size_t limit = kMaxPushedBlocks);

}  // namespace talyx::cli::p2p
