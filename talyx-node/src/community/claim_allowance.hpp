#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

#include <talyx/node/community/community_service.hpp>

namespace talyx::node::community {

// Claims counted per key in fixed windows, each opened by its key's first claim. At most
// `max_keys` windows are open at once.
class WindowCounts {
  public:
    WindowCounts(std::size_t per_key, std::size_t max_keys, std::chrono::nanoseconds window)
        : per_key_(per_key), max_keys_(max_keys), window_(window) {}

    // Whether `key` may count one more claim: its window is not used up, or a new key finds a
    // window free. Closes the windows that ran out.
    bool has_room(const std::string& key, Instant now);
    // Counts a claim that `has_room` allowed at the same `now`.
    void add(const std::string& key, Instant now);

    std::size_t key_count() const { return counts_.size(); }

  private:
    std::size_t per_key_;
    std::size_t max_keys_;
    std::chrono::nanoseconds window_;
    std::unordered_map<std::string, std::size_t> counts_;
    // The open windows in the order opened, so that closing them only looks at the front.
    std::deque<std::pair<Instant, std::string>> opened_;
};

// What each connection and each subnet may still record in the directory within its window:
// a source past either is refused, so a name flood neither fills the directory nor goes on to
// the node's peers, and one coming back over new connections still meets its subnet's share.
// Each keeps at most as many windows open as the directory may hold names.
class ClaimAllowance {
  public:
    ClaimAllowance(const CommunityLimits& limits, std::chrono::nanoseconds window)
        : peers_(limits.claims_per_peer, limits.usernames, window),
          subnets_(limits.claims_per_subnet, limits.usernames, window) {}

    // Counts one claim from `source` when both its connection and its subnet have room.
    bool take(const PeerSource& source, Instant now);

  private:
    WindowCounts peers_;
    WindowCounts subnets_;
};

}  // namespace talyx::node::community
