/*
 * Meters peers' messages with token buckets, one per connection and a shared one for chat lines. A
 * message finds or creates its sender's bucket and tries that, then a chat line tries the shared
 * one; a refusal is counted in the tally beside the bucket that refused.
 */
#include "relay_allowances.hpp"

namespace talyx::node::network {

namespace {

constexpr double kHour = 3600;

}  // namespace

// With 36,000 nonces the rate is 8 lines a second and the burst 3,600: at most 28,800 + 3,600 =
// 32,400 in an hour.
RelayAllowances::RelayAllowances(std::size_t seen_nonces)
    // Full from the start, as if filled long ago.
    : chat_lines_(static_cast<double>(seen_nonces) * 0.8 / kHour,
                  static_cast<double>(seen_nonces) * 0.1, TimePoint{}) {}

std::optional<RelayAllowances::Refusal> RelayAllowances::take(PeerId peer, Kind kind,
                                                              TimePoint now) {
    Connection& sender = connection(peer, now);
    if (!sender.bucket.try_take(now)) {
        return Refusal{false, sender.drops.count(now)};
    }
    // Tried second, so a sender past its own allowance takes nothing from the shared one.
    if (kind == Kind::chat_line && !chat_lines_.try_take(now)) {
        return Refusal{true, chat_line_drops_.count(now)};
    }
    return std::nullopt;
}

void RelayAllowances::forget(PeerId peer) {
    connections_.erase(peer);
}

RelayAllowances::Connection& RelayAllowances::connection(PeerId peer, TimePoint now) {
    if (auto found = connections_.find(peer); found != connections_.end()) {
        return found->second;
    }
    // Connections that ended without being forgotten leave nothing that lasts.
    if (connections_.size() >= kMaxConnections) {
        std::erase_if(connections_,
                      [&](const auto& entry) { return entry.second.bucket.full(now); });
    }
    return connections_
        .emplace(peer, Connection{runtime::TokenBucket(kPerConnectionPerSecond, kPerConnectionBurst,
                                                       now)})
        .first->second;
}

}  // namespace talyx::node::network
