#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <vector>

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

    std::size_t addresses() const { return entries_.size(); }

  private:
    // An address and its disconnects within the window, oldest first; a ban clears it, so it
    // never holds more than those before the one that earns it.
    struct Entry {
        IpAddress ip;
        std::array<TimePoint, kDisconnectsBeforeBan - 1> times{};
        std::size_t count = 0;

        TimePoint last() const { return times[count - 1]; }
    };

    Entry& entry_of(const IpAddress& ip, TimePoint now);

    // Sorted by address, in one block: a map of deques cost a node and a deque's block, over half
    // a kilobyte, for each of the thousands of addresses a flood of connections may bring.
    std::vector<Entry> entries_;
};

}  // namespace talyx::node::network
