#include <fmt/format.h>

#include <talyx/node/network/peer_manager.hpp>

namespace talyx::node::network {

std::string peer_subnet_key(const IpAddress& ip) {
    if (const auto* v4 = std::get_if<Ipv4>(&ip)) {
        return fmt::format("{}.{}.{}.0", v4->octets[0], v4->octets[1], v4->octets[2]);
    }
    const auto& octets = std::get<Ipv6>(ip).octets;
    auto group = [&](std::size_t i) { return (octets[2 * i] << 8) | octets[2 * i + 1]; };
    return fmt::format("{:x}:{:x}:{:x}::", group(0), group(1), group(2));
}

}  // namespace talyx::node::network
