#include <talyx/node/network/peer_manager.hpp>
#include <talyx/runtime/log.hpp>

namespace talyx::node::network {

boost::asio::awaitable<void> PeerManager::punish_peer(PeerId id, SocketAddress address,
                                                      std::string reason) {
    bool ban = false;
    {
        auto disconnects = co_await disconnects_->lock();
        ban = disconnects->disconnected(address.ip, clock_());
    }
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

}  // namespace talyx::node::network
