#include <fmt/format.h>

#include <talyx/node/network/peer_manager.hpp>

namespace talyx::node::network {

std::string peer_subnet_key(const IpAddress& address) {
    // A dual-stack listener sees an IPv4 peer as ::ffff:a.b.c.d: keyed as IPv6, every IPv4 peer
    // would fall into one subnet.
    const IpAddress ip = unmapped(address);
    if (const auto* v4 = std::get_if<Ipv4>(&ip)) {
        return fmt::format("{}.{}.{}.0", v4->octets[0], v4->octets[1], v4->octets[2]);
    }
    const auto& octets = std::get<Ipv6>(ip).octets;
    auto group = [&](std::size_t i) { return (octets[2 * i] << 8) | octets[2 * i + 1]; };
    return fmt::format("{:x}:{:x}:{:x}::", group(0), group(1), group(2));
}

std::string peer_network_key(const IpAddress& address) {
    const IpAddress ip = unmapped(address);
    if (const auto* v4 = std::get_if<Ipv4>(&ip)) {
        return fmt::format("{}.{}.0.0/16", v4->octets[0], v4->octets[1]);
    }
    const auto& octets = std::get<Ipv6>(ip).octets;
    return fmt::format("{:x}:{:x}::/32", (octets[0] << 8) | octets[1],
                       (octets[2] << 8) | octets[3]);
}

}  // namespace talyx::node::network
