#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <unordered_map>

#include <talyx/node/network/peer.hpp>
#include <talyx/node/network/socket_address.hpp>
#include <talyx/runtime/clock.hpp>

namespace talyx::node::network {

// What a peer's invalid transactions, and its requests whose answers it leaves unread, cost it.
// Refusals that are the sender's own fault (size, structure, signature, range proof) count per
// connection over the last minute; a connection let go for them counts against its address over
// the last hour. Refusals an honest peer can run into (a spent input, a stale nonce, a low fee, a
// full pool) never reach this table.
class InvalidTxStrikes {
  public:
    using TimePoint = runtime::MonotonicClock::time_point;

    static constexpr std::size_t kMaxPerMinute = 10;
    static constexpr std::size_t kDisconnectsBeforeBan = 3;
    static constexpr std::chrono::minutes kStrikeWindow{1};
    static constexpr std::chrono::hours kDisconnectWindow{1};
    // Addresses remembered at most; beyond, the one idle longest makes room.
    static constexpr std::size_t kMaxAddresses = 10'000;

    enum class Verdict { keep, disconnect, ban };

    // Counts one faulty refusal of the connection `peer` at `ip`.
    Verdict strike(PeerId peer, const IpAddress& ip, TimePoint now) {
        // Connections that ended without being forgotten leave nothing that lasts.
        if (!strikes_.contains(peer) && strikes_.size() >= kMaxAddresses) {
            std::erase_if(strikes_, [&](const auto& entry) {
                return now - entry.second.back() >= kStrikeWindow;
            });
        }
        std::deque<TimePoint>& recent = strikes_[peer];
        recent.push_back(now);
        drop_older(recent, now, kStrikeWindow);
        if (recent.size() <= kMaxPerMinute) {
            return Verdict::keep;
        }
        strikes_.erase(peer);
        std::deque<TimePoint>& disconnects = disconnects_of(ip, now);
        disconnects.push_back(now);
        drop_older(disconnects, now, kDisconnectWindow);
        if (disconnects.size() < kDisconnectsBeforeBan) {
            return Verdict::disconnect;
        }
        disconnects_.erase(ip);
        return Verdict::ban;
    }

    // The connection has ended; its address keeps its history.
    void forget(PeerId peer) { strikes_.erase(peer); }

    std::size_t connections() const { return strikes_.size(); }
    std::size_t addresses() const { return disconnects_.size(); }

  private:
    static void drop_older(std::deque<TimePoint>& times, TimePoint now,
                           std::chrono::steady_clock::duration window) {
        while (!times.empty() && now - times.front() >= window) {
            times.pop_front();
        }
    }

    std::deque<TimePoint>& disconnects_of(const IpAddress& ip, TimePoint now) {
        if (!disconnects_.contains(ip) && disconnects_.size() >= kMaxAddresses) {
            std::erase_if(disconnects_, [&](const auto& entry) {
                return now - entry.second.back() >= kDisconnectWindow;
            });
            if (disconnects_.size() >= kMaxAddresses) {
                auto idlest = disconnects_.begin();
                for (auto it = disconnects_.begin(); it != disconnects_.end(); ++it) {
                    if (it->second.back() < idlest->second.back()) {
                        idlest = it;
                    }
                }
                disconnects_.erase(idlest);
            }
        }
        return disconnects_[ip];
    }

    std::unordered_map<PeerId, std::deque<TimePoint>> strikes_;
    std::map<IpAddress, std::deque<TimePoint>> disconnects_;
};

}  // namespace talyx::node::network
