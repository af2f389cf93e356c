#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>

#include <talyx/node/network/socket_address.hpp>
#include <talyx/runtime/clock.hpp>

namespace talyx::node::network {

// The connections of each address let go lately for making the node work for nothing: the third
// within an hour earns the address a ban.
class DisconnectHistory {
  public:
    using TimePoint = runtime::MonotonicClock::time_point;

    static constexpr std::size_t kDisconnectsBeforeBan = 3;
    static constexpr std::chrono::hours kWindow{1};
    static constexpr std::chrono::minutes kBanDuration{10};
    // Addresses remembered at most; beyond, the one idle longest makes room.
    static constexpr std::size_t kMaxAddresses = 10'000;

    // Counts one disconnect of a connection from `ip`; true when it earns the ban, after which the
    // address starts anew.
    bool disconnected(const IpAddress& ip, TimePoint now);

    std::size_t addresses() const { return disconnects_.size(); }

  private:
    std::deque<TimePoint>& history_of(const IpAddress& ip, TimePoint now);

    std::map<IpAddress, std::deque<TimePoint>> disconnects_;
};

}  // namespace talyx::node::network
