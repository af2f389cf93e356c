#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include <talyx/node/network/socket_address.hpp>
#include <talyx/runtime/clock.hpp>

namespace talyx::node::network {

// The addresses of this machine's network interfaces as the operating system lists them now.
std::vector<IpAddress> read_interface_addresses();

// This machine's interface addresses, read again at most once per refresh period: a peer list
// checks every address it names, and a system call for each would let a peer keep the node busy.
// Safe to use from any thread; the lock is held for one lookup or one read of the source.
class InterfaceAddresses {
  public:
    using Source = std::function<std::vector<IpAddress>()>;
    using Clock = std::function<runtime::MonotonicClock::time_point()>;

    static constexpr std::chrono::seconds kRefreshPeriod{60};

    explicit InterfaceAddresses(Source source = read_interface_addresses,
                                Clock clock = runtime::monotonic_now);

    // True when an interface has the address, an IPv4-mapped one judged as the IPv4 it carries.
    bool contains(const IpAddress& ip);

  private:
    Source source_;
    Clock clock_;
    std::mutex mutex_;
    std::vector<IpAddress> addresses_;
    std::optional<runtime::MonotonicClock::time_point> read_at_;
};

// The one table of the process.
InterfaceAddresses& machine_interfaces();

}  // namespace talyx::node::network
