/*
 * Turns IPv4-mapped IPv6 addresses into plain IPv4 and writes addresses as text. The text of a
 * socket address builds on that of its IP, and debug_write appends the same text to a string.
 */
#include <algorithm>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <fmt/format.h>

#include <talyx/node/network/socket_address.hpp>

namespace talyx::node::network {

IpAddress unmapped(const IpAddress& ip) {
    constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    const auto* v6 = std::get_if<Ipv6>(&ip);
    if (v6 == nullptr ||
        !std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), v6->octets.begin())) {
        return ip;
    }
    // The IPv4 address is the last four of the sixteen octets.
    return Ipv4{{v6->octets[12], v6->octets[13], v6->octets[14], v6->octets[15]}};
}

std::string to_string(const IpAddress& ip) {
    if (const auto* v4 = std::get_if<Ipv4>(&ip)) {
        return fmt::format("{}.{}.{}.{}", v4->octets[0], v4->octets[1], v4->octets[2],
                           v4->octets[3]);
    }
    // Built from the octets alone, so the scope id does not show in the text.
    return boost::asio::ip::address_v6(std::get<Ipv6>(ip).octets).to_string();
}

std::string to_string(const SocketAddress& address) {
    if (std::holds_alternative<Ipv4>(address.ip)) {
        return fmt::format("{}:{}", to_string(address.ip), address.port);
    }
    // The brackets keep the port's colon apart from those inside the IPv6 address.
    return fmt::format("[{}]:{}", to_string(address.ip), address.port);
}

void SocketAddress::debug_write(std::string& out) const {
    out += to_string(*this);
}

}  // namespace talyx::node::network
