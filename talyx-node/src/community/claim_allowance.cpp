/*
 * Admits a claim only if its connection and its subnet both have room, each counted in its own set
 * of windows.
 */
#include "community/claim_allowance.hpp"

#include <talyx/node/network/peer_manager.hpp>

namespace talyx::node::community {

bool WindowCounts::has_room(const std::string& key, Instant now) {
    while (!opened_.empty() && now - opened_.front().first >= window_) {
        counts_.erase(opened_.front().second);
        opened_.pop_front();
    }
    const auto count = counts_.find(key);
    if (count == counts_.end()) {
        // A limit of zero must refuse the first claim too, which has no count to compare yet.
        return per_key_ > 0 && counts_.size() < max_keys_;
    }
    return count->second < per_key_;
}

void WindowCounts::add(const std::string& key, Instant now) {
    const auto [count, opened] = counts_.try_emplace(key, 0);
    // Later claims do not extend the window.
    if (opened) {
        opened_.emplace_back(now, key);
    }
    ++count->second;
}

bool ClaimAllowance::take(const PeerSource& source, Instant now) {
    const std::string peer = network::to_string(source.peer);
    const std::string subnet = network::peer_subnet_key(source.ip);
    // Both are asked before either counts, so a claim refused for its subnet uses up nothing of
    // its connection's share.
    if (!peers_.has_room(peer, now) || !subnets_.has_room(subnet, now)) {
        return false;
    }
    peers_.add(peer, now);
    subnets_.add(subnet, now);
    return true;
}

}  // namespace talyx::node::community
