/*
 * Parses "a.b.c.d:port" and "[v6]:port" text, the latter with an optional numeric scope as in
 * "[fe80::1%2]:9000". parse_socket_address() splits off the port, tries the host as IPv4 and then
 * as bracketed IPv6. Host names are refused, and each kind of failure gives the same
 * AddressParseError.
 */
#include <arpa/inet.h>
#include <charconv>
#include <optional>
#include <string>

#include <talyx/node/network/socket_address_text.hpp>

namespace talyx::node::network {
namespace {

// All decimal digits and within `max`.
template <typename T>
std::optional<T> decimal(std::string_view text, T max) {
    // The digit check has to come first: from_chars would read "12x" as 12 without an error, and
    // its end pointer is not looked at below.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || value > max) {
        return std::nullopt;
    }
    return static_cast<T>(value);
}

// Four decimal octets; a leading zero would read as octal elsewhere, so it is refused.
std::optional<Ipv4> parse_ipv4(std::string_view text) {
    Ipv4 ip;
    for (std::size_t i = 0; i < 4; ++i) {
        // The fourth part takes whatever is left, so "1.2.3.4.5" ends with the part "4.5", which
        // decimal() refuses for its dot.
        auto dot = i < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) {
            return std::nullopt;
        }
        auto part = text.substr(0, dot);
        if (part.size() > 3 || (part.size() > 1 && part.front() == '0')) {
            return std::nullopt;
        }
        auto octet = decimal<std::uint8_t>(part, 255);
        if (!octet) {
            return std::nullopt;
        }
        ip.octets[i] = *octet;
        text.remove_prefix(i < 3 ? dot + 1 : dot);
    }
    return ip;
}

std::optional<Ipv6> parse_ipv6(std::string_view text) {
    // Besides foreign letters this keeps out a NUL byte, which would cut the C string short and
    // let inet_pton accept the part before it.
    if (text.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
        return std::nullopt;
    }
    Ipv6 ip;
    if (inet_pton(AF_INET6, std::string(text).c_str(), ip.octets.data()) != 1) {
        return std::nullopt;
    }
    return ip;
}

}  // namespace

std::expected<SocketAddress, AddressParseError> parse_socket_address(std::string_view text) {
    // The last colon is the one before the port, as IPv6 hosts have colons of their own.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::unexpected(AddressParseError{});
    }
    auto port = decimal<std::uint16_t>(text.substr(colon + 1), 65535);
    if (!port) {
        return std::unexpected(AddressParseError{});
    }
    auto host = text.substr(0, colon);
    if (auto v4 = parse_ipv4(host)) {
        return SocketAddress{*v4, *port, 0, 0};
    }
    // The size test guards front() and back() against an empty host, and stops a lone "[" from
    // passing as a pair.
    if (host.size() < 2 || host.front() != '[' || host.back() != ']') {
        return std::unexpected(AddressParseError{});
    }
    host = host.substr(1, host.size() - 2);
    std::uint32_t scope_id = 0;
    // The scope is cut off before parse_ipv6(), whose character check refuses '%'. It must be a
    // number: "%2" is taken, "%eth0" is not.
    if (auto percent = host.find('%'); percent != std::string_view::npos) {
        auto scope = decimal<std::uint32_t>(host.substr(percent + 1), 0xffff'ffff);
        if (!scope) {
            return std::unexpected(AddressParseError{});
        }
        scope_id = *scope;
        host = host.substr(0, percent);
    }
    auto v6 = parse_ipv6(host);
    if (!v6) {
        return std::unexpected(AddressParseError{});
    }
    return SocketAddress{*v6, *port, 0, scope_id};
}

}  // namespace talyx::node::network
