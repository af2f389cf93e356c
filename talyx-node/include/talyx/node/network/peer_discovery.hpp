#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <span>
#include <vector>

#include <talyx/node/network/interface_addresses.hpp>
#include <talyx/node/network/socket_address.hpp>

namespace talyx::node::network {

// True for an address that names our own listening endpoint: the listening port on a loopback
// or unspecified address, on the listening address itself, or, when we listen on every
// interface, on an address of one of this machine's interfaces. An IPv4-mapped address is
// judged as the IPv4 address it carries.
bool is_own_endpoint(const SocketAddress& address, const SocketAddress& listen_address,
                     InterfaceAddresses& interfaces = machine_interfaces());

// True for an address worth dialling: a specified unicast IP and a port other than 0, an
// IPv4-mapped address judged as the IPv4 address it carries.
bool is_dialable(const SocketAddress& address);

// The bootstrap list and the addresses learnt from peers, with the timing of discovery passes.
// It has no lock of its own: its owner keeps it behind one.
class PeerDiscovery {
  public:
    static constexpr std::size_t kMaxKnown = 4096;
    static constexpr std::size_t kMaxPerMessage = 1000;
    static constexpr std::uint64_t kDiscoveryInterval = 300;

    using WallClock = std::function<std::uint64_t()>;

    explicit PeerDiscovery(std::vector<SocketAddress> seed_addresses, WallClock clock = {});

    const std::vector<SocketAddress>& seed_addresses() const { return seed_addresses_; }

    bool should_discover() const;
    void mark_discovery();

    // Remembers the address; beyond kMaxKnown the oldest known one is forgotten.
    void add_address(const SocketAddress& address);
    // Takes at most kMaxPerMessage addresses of one Peers message, skipping those that are not
    // dialable or name our own endpoint.
    void learn(std::span<const SocketAddress> addresses, const SocketAddress& listen_address,
               InterfaceAddresses& interfaces = machine_interfaces());

    // Oldest first.
    std::vector<SocketAddress> known_addresses() const;

  private:
    std::vector<SocketAddress> seed_addresses_;
    std::set<SocketAddress> known_;
    std::deque<SocketAddress> arrival_order_;
    std::uint64_t last_discovery_ = 0;
    WallClock clock_;
};

}  // namespace talyx::node::network
