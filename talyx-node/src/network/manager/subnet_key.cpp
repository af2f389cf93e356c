#include <algorithm>
#include <array>

#include <fmt/format.h>

#include <talyx/node/network/peer_manager.hpp>

namespace talyx::node::network {

namespace {

// A dual-stack listener sees an IPv4 peer as ::ffff:a.b.c.d: it is keyed as the IPv4 address it
// carries, or every IPv4 peer would share one key.
IpAddress key_address(const IpAddress& ip) {
    const auto* v6 = std::get_if<Ipv6>(&ip);
    constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (v6 == nullptr ||
        !std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), v6->octets.begin())) {
        return ip;
    }
    return Ipv4{{v6->octets[12], v6->octets[13], v6->octets[14], v6->octets[15]}};
}

}  // namespace

std::string peer_subnet_key(const IpAddress& address) {
    const IpAddress ip = key_address(address);
    if (const auto* v4 = std::get_if<Ipv4>(&ip)) {
        return fmt::format("{}.{}.{}.0", v4->octets[0], v4->octets[1], v4->octets[2]);
    }
    const auto& octets = std::get<Ipv6>(ip).octets;
    auto group = [&](std::size_t i) { return (octets[2 * i] << 8) | octets[2 * i + 1]; };
    return fmt::format("{:x}:{:x}:{:x}::", group(0), group(1), group(2));
}

std::string peer_network_key(const IpAddress& address) {
    const IpAddress ip = key_address(address);
    if (const auto* v4 = std::get_if<Ipv4>(&ip)) {
        return fmt::format("{}.{}.0.0/16", v4->octets[0], v4->octets[1]);
    }
    const auto& octets = std::get<Ipv6>(ip).octets;
    return fmt::format("{:x}:{:x}::/32", (octets[0] << 8) | octets[1],
                       (octets[2] << 8) | octets[3]);
}

}  // namespace talyx::node::network
