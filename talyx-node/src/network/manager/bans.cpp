/*
 * Keeps the table of banned IP addresses with their expiry times. ban_peer() records the ban first
 * and then closes the connections from that address, while is_banned() reads the table and drops
 * an entry it finds expired. Both look addresses up in unmapped form.
 */
#include <algorithm>

#include <talyx/node/network/peer_manager.hpp>
#include <talyx/runtime/log.hpp>

namespace talyx::node::network {

namespace {

using TimePoint = runtime::MonotonicClock::time_point;

// Far-off expiries saturate instead of wrapping round into the past.
TimePoint expiry_after(TimePoint now, std::chrono::seconds duration) {
    // The room left is measured before adding, because now + duration could overflow. With 100
    // seconds of room, a ban of 100 seconds or more gets TimePoint::max().
    auto room = std::chrono::duration_cast<std::chrono::seconds>(TimePoint::max() - now);
    return duration >= room ? TimePoint::max() : now + duration;
}

}  // namespace

boost::asio::awaitable<bool> PeerManager::is_banned(const IpAddress& ip) {
    // The write lock is needed because an expired ban is erased on the spot.
    auto bans = co_await bans_->write();
    auto found = bans->find(unmapped(ip));
    if (found == bans->end()) {
        co_return false;
    }
    if (clock_() >= found->second) {
        bans->erase(found);
        co_return false;
    }
    co_return true;
}

boost::asio::awaitable<void> PeerManager::ban_peer(SocketAddress address,
                                                   std::chrono::seconds duration) {
    // Keyed by the unmapped form, so that a peer banned as IPv4 cannot return as ::ffff:a.b.c.d.
    const IpAddress banned = unmapped(address.ip);
    {
        auto bans = co_await bans_->write();
        TimePoint now = clock_();
        // A repeated ban replaces its own entry and needs no room. For a new one in a full table,
        // expired bans go first, and if that frees nothing, the ban nearest its end is given up.
        if (!bans->contains(banned) && bans->size() >= limits_.max_bans) {
            std::erase_if(*bans, [&](const auto& ban) { return now >= ban.second; });
            if (bans->size() >= limits_.max_bans) {
                bans->erase(std::ranges::min_element(*bans, {},
                                                     [](const auto& ban) { return ban.second; }));
            }
        }
        (*bans)[banned] = expiry_after(now, duration);
        TALYX_INFO("talyx_node::network::manager", "banned peer {} for {}s", to_string(address.ip),
                   duration.count());
    }
    // The ban table's lock has been released by now, so the two locks are not held together here.
    auto peers = co_await peers_->write();
    std::erase_if(*peers, [&](const auto& item) {
        if (unmapped(item.second.peer.address.ip) != banned) {
            return false;
        }
        finish_connection(item.second);
        return true;
    });
}

}  // namespace talyx::node::network
