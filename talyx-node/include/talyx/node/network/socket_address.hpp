#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <variant>

namespace talyx::node::network {

struct Ipv4 {
    std::array<std::uint8_t, 4> octets{};
    auto operator<=>(const Ipv4&) const = default;
};

struct Ipv6 {
    std::array<std::uint8_t, 16> octets{};
    auto operator<=>(const Ipv6&) const = default;
};

// An IPv4-mapped IPv6 address stays an Ipv6: the two forms are different keys of the tables.
using IpAddress = std::variant<Ipv4, Ipv6>;

// The IPv4 address an IPv4-mapped address (::ffff:a.b.c.d) carries, else `ip` itself. A dual-stack
// socket and a peer may write an IPv4 address either way, so every check of what an address is
// (loopback, unspecified, ours, its subnet) judges this form.
IpAddress unmapped(const IpAddress& ip);

// The remote end of a connection. Flow information and scope id travel with IPv6 addresses in
// memory only; the wire form carries neither.
struct SocketAddress {
    IpAddress ip;
    std::uint16_t port = 0;
    std::uint32_t flow_info = 0;
    std::uint32_t scope_id = 0;
    // Its text form.
    void debug_write(std::string& out) const;
    auto operator<=>(const SocketAddress&) const = default;
};

// The standard text forms: "10.0.0.1", "fd00::5"; with a port "10.0.0.1:9000", "[fd00::5]:80".
std::string to_string(const IpAddress& ip);
std::string to_string(const SocketAddress& address);

}  // namespace talyx::node::network
