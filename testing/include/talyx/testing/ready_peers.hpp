#pragma once

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include <talyx/node/network/peer_manager.hpp>
#include <talyx/testing/network_support.hpp>

namespace talyx::node::network::testing {

// A peer at 10.0.<subnet>.1 that has completed its handshake, without a connection behind it:
// enough for the tables that count Ready peers.
inline boost::asio::awaitable<PeerId> add_ready_peer(PeerManager& peers, std::uint8_t subnet,
                                                     bool is_outbound = false) {
    auto id = (co_await peers.register_peer(ipv4(10, 0, subnet, 1, 9000), is_outbound)).value();
    (void)co_await peers.handle_handshake_message(id, new_version(peers.network_id(), 0));
    (void)co_await peers.handle_handshake_message(id, message::VerAck{});
    co_return id;
}

}  // namespace talyx::node::network::testing
