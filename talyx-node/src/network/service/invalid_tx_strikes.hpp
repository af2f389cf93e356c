#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <unordered_map>

#include <talyx/node/network/peer.hpp>
#include <talyx/runtime/clock.hpp>

namespace talyx::node::network {

// What a peer's invalid transactions, and its requests whose answers it leaves unread, cost it.
// Refusals that are the sender's own fault (size, structure, signature, range proof) count per
// connection over the last minute; a connection past the limit is let go, and its address counts
// that among the peer manager's disconnects for making the node work for nothing. Refusals an
// honest peer can run into (a spent input, a stale nonce, a low fee, a full pool) never reach
// this table.
class InvalidTxStrikes {
  public:
    using TimePoint = runtime::MonotonicClock::time_point;

    static constexpr std::size_t kMaxPerMinute = 10;
    static constexpr std::chrono::minutes kStrikeWindow{1};
    // Connections remembered at most; beyond, those without a strike in the window make room.
    static constexpr std::size_t kMaxConnections = 10'000;

    // Counts one faulty refusal of the connection `peer`; true when it passes the limit and is
    // to be let go, after which the connection is forgotten.
    bool strike(PeerId peer, TimePoint now) {
        // Connections that ended without being forgotten leave nothing that lasts.
        if (!strikes_.contains(peer) && strikes_.size() >= kMaxConnections) {
            std::erase_if(strikes_, [&](const auto& entry) {
                return now - entry.second.back() >= kStrikeWindow;
            });
        }
        std::deque<TimePoint>& recent = strikes_[peer];
        recent.push_back(now);
        while (now - recent.front() >= kStrikeWindow) {
            recent.pop_front();
        }
        if (recent.size() <= kMaxPerMinute) {
            return false;
        }
        strikes_.erase(peer);
        return true;
    }

    // The connection has ended.
    void forget(PeerId peer) { strikes_.erase(peer); }

    std::size_t connections() const { return strikes_.size(); }

  private:
    std::unordered_map<PeerId, std::deque<TimePoint>> strikes_;
};

}  // namespace talyx::node::network
