/*
 * Keeps a bounded list of peer addresses learned from other nodes and tells when the next
 * discovery pass is due. learn() takes the addresses of one message, drops those that cannot be
 * dialled or that lead back to this node, and hands the rest to add_address(). There known_
 * refuses duplicates while arrival_order_ remembers which address to give up first.
 */
#include <algorithm>
#include <utility>
#include <variant>

#include <talyx/node/network/peer_discovery.hpp>
#include <talyx/runtime/clock.hpp>

namespace talyx::node::network {
namespace {

// Each takes the unmapped form: ::ffff:127.0.0.1 is loopback and ::ffff:0.0.0.0 unspecified.

bool is_unspecified(const IpAddress& ip) {
    return std::visit(
        [](const auto& address) {
            return std::ranges::all_of(address.octets, [](std::uint8_t b) { return b == 0; });
        },
        unmapped(ip));
}

bool is_loopback(const IpAddress& ip) {
    const IpAddress plain = unmapped(ip);
    if (const auto* v4 = std::get_if<Ipv4>(&plain)) {
        return v4->octets[0] == 127;
    }
    const auto& octets = std::get<Ipv6>(plain).octets;
    return std::all_of(octets.begin(), octets.end() - 1, [](std::uint8_t b) { return b == 0; }) &&
           octets.back() == 1;
}

bool is_multicast(const IpAddress& ip) {
    const IpAddress plain = unmapped(ip);
    if (const auto* v4 = std::get_if<Ipv4>(&plain)) {
        // The top four bits 1110 mark 224 to 239: 239 & 0xf0 is 224, or 0xe0, while 240 & 0xf0
        // stays 240.
        return (v4->octets[0] & 0xf0) == 0xe0;
    }
    return std::get<Ipv6>(plain).octets[0] == 0xff;
}

}  // namespace

bool is_own_endpoint(const SocketAddress& address, const SocketAddress& listen_address,
                     InterfaceAddresses& interfaces) {
    if (address.port != listen_address.port) {
        return false;
    }
    if (is_loopback(address.ip) || is_unspecified(address.ip) ||
        unmapped(address.ip) == unmapped(listen_address.ip)) {
        return true;
    }
    // Listening on every interface makes each interface's address ours.
    return is_unspecified(listen_address.ip) && interfaces.contains(address.ip);
}

bool is_dialable(const SocketAddress& address) {
    return address.port != 0 && !is_unspecified(address.ip) && !is_multicast(address.ip);
}

PeerDiscovery::PeerDiscovery(std::vector<SocketAddress> seed_addresses, WallClock clock)
    : seed_addresses_(std::move(seed_addresses)),
      clock_(clock ? std::move(clock) : WallClock(runtime::unix_seconds)) {}

bool PeerDiscovery::should_discover() const {
    // Unsigned on purpose: a clock stepped back behind the last pass makes a pass due at once.
    return clock_() - last_discovery_ >= kDiscoveryInterval;
}

void PeerDiscovery::mark_discovery() {
    last_discovery_ = clock_();
}

// known_ and arrival_order_ must hold the same addresses, so both change together. An address seen
// again keeps its old place in the order and is not renewed.
void PeerDiscovery::add_address(const SocketAddress& address) {
    if (!known_.insert(address).second) {
        return;
    }
    arrival_order_.push_back(address);
    if (arrival_order_.size() > kMaxKnown) {
        known_.erase(arrival_order_.front());
        arrival_order_.pop_front();
    }
}

void PeerDiscovery::learn(std::span<const SocketAddress> addresses,
                          const SocketAddress& listen_address, InterfaceAddresses& interfaces) {
    // The cut comes before the filter, so addresses that are then refused still use up the
    // message's allowance.
    for (const auto& address : addresses.first(std::min(addresses.size(), kMaxPerMessage))) {
        if (is_dialable(address) && !is_own_endpoint(address, listen_address, interfaces)) {
            add_address(address);
        }
    }
}

std::vector<SocketAddress> PeerDiscovery::known_addresses() const {
    return {arrival_order_.begin(), arrival_order_.end()};
}

}  // namespace talyx::node::network
