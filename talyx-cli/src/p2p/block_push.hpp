#pragma once

#include <cstddef>

#include <boost/asio/awaitable.hpp>

#include <talyx/node/network/peer_manager.hpp>
#include <talyx/node/network/socket_address.hpp>

#include "p2p/peer_service.hpp"

namespace talyx::cli::p2p {

// The most blocks pushed after one handshake. A peer further behind would hold the newest of them
// as orphans; it fetches them by header-first sync instead.
inline constexpr std::size_t kMaxPushedBlocks = 500;

// Levels heights with a peer that has just become Ready: when it is behind by at most `limit`
// blocks, queues them for it, oldest first; when it is ahead, asks for its tip, whose answer
// starts header-first sync.
boost::asio::awaitable<void> exchange_blocks_after_handshake(
    const node::network::SocketAddress& peer, node::network::PeerId id,
    const ServiceHandle& service, node::network::PeerManager& peers,
    std::size_t limit = kMaxPushedBlocks);

}  // namespace talyx::cli::p2p
