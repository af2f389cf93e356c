#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include <talyx/node/network/message.hpp>
#include <talyx/node/network/peer.hpp>
#include <talyx/node/network/service_error.hpp>

namespace talyx::node::network {

struct LocalTip {
    std::uint32_t height = 0;
    Hash256 hash;
};

// Where a connection hands what its peer sends once the handshake is done. The network service
// implements it and synchronises itself, so connections share it without a lock; the connection
// queues the reply, if any, behind whatever is already queued for the peer, and only logs a
// failure.
class MessageReceiver {
  public:
    virtual ~MessageReceiver() = default;

    virtual boost::asio::awaitable<std::expected<std::optional<NetworkMessage>, ServiceError>>
    handle_message(NetworkMessage message, PeerId sender) = 0;

    // Our best height and hash for our Version and the block push; height 0 and a zero hash
    // without a chain.
    virtual boost::asio::awaitable<LocalTip> local_tip() = 0;

    // The peer has just completed the handshake.
    virtual boost::asio::awaitable<void> peer_ready(PeerId peer) = 0;

    // The connection has ended and the peer has left the table.
    virtual boost::asio::awaitable<void> peer_disconnected(PeerId peer) = 0;
};

}  // namespace talyx::node::network
