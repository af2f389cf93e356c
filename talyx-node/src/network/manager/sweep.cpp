/*
 * Clears out expired bans and peers that are not ready within the handshake timeout. sweep_every
 * repeats this through a captured this, so the manager must outlive it.
 */
#include <algorithm>

#include <talyx/node/network/peer_manager.hpp>
#include <talyx/runtime/async/sleep.hpp>
#include <talyx/runtime/log.hpp>

namespace talyx::node::network {

boost::asio::awaitable<void> PeerManager::sweep() {
    {
        // Released before the peer table is locked, so the two locks are never held together here.
        auto bans = co_await bans_->write();
        runtime::MonotonicClock::time_point now = clock_();
        std::erase_if(*bans, [&](const auto& ban) { return now >= ban.second; });
    }
    auto peers = co_await peers_->write();
    runtime::MonotonicClock::time_point now = clock_();
    std::erase_if(*peers, [&](const auto& item) {
        const Entry& entry = item.second;
        // With a 10 s timeout, an unready peer stays at 9.9 s and goes at 10 s.
        if (entry.peer.state == PeerState::ready ||
            now - entry.registered_at < limits_.handshake_timeout) {
            return false;
        }
        TALYX_INFO("talyx_node::network::manager", "PEER_DISCONNECTED: peer={}, reason={}",
                   to_string(item.first), HandshakeError(handshake_error::Timeout{}).message());
        end_connection(entry);
        return true;
    });
}

boost::asio::awaitable<void> PeerManager::sweep_every(
    std::chrono::steady_clock::duration interval) {
    co_await runtime::async::every(interval, [this] { return sweep(); });
}

}  // namespace talyx::node::network
