/*
 * Ends a punished peer's connection and bans its address when the disconnect history calls for it.
 * The punishment is counted first, since that result decides both the log line and the ban.
 */
#include <talyx/node/network/peer_manager.hpp>
#include <talyx/runtime/log.hpp>

namespace talyx::node::network {

boost::asio::awaitable<void> PeerManager::punish_peer(PeerId id, SocketAddress address,
                                                      std::string reason) {
    const bool ban = co_await count_punished_disconnect(address);
    if (ban) {
        TALYX_WARN("talyx_node::network::manager", "PEER_BAN: banning peer {} for 10min — {}",
                   to_string(id), reason);
    } else {
        TALYX_WARN("talyx_node::network::manager", "PEER_DISCONNECT: peer {} {}", to_string(id),
                   reason);
    }
    co_await disconnect_peer(id);
    if (ban) {
        co_await ban_peer(address, DisconnectHistory::kBanDuration);
    }
}

// The history is keyed by IP without the port, so a peer reconnecting from another port continues
// the same count.
boost::asio::awaitable<bool> PeerManager::count_punished_disconnect(const SocketAddress& address) {
    auto disconnects = co_await disconnects_->lock();
    co_return disconnects->disconnected(address.ip, clock_());
}

boost::asio::awaitable<std::size_t> PeerManager::punished_addresses() {
    auto disconnects = co_await disconnects_->lock();
    co_return disconnects->addresses();
}

}  // namespace talyx::node::network
