#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <talyx/node/network/socket_address.hpp>

namespace talyx::node::network {

struct AddressParseError {
    std::string message() const { return "invalid socket address syntax"; }
    void debug_write(std::string& out) const { out += "AddrParseError(Socket)"; }
    bool operator==(const AddressParseError&) const = default;
};

// "a.b.c.d:port" or "[ipv6]:port", optionally "[ipv6%scope]:port" with a numeric scope.
// Host names are not resolved and nothing around the address is allowed.
std::expected<SocketAddress, AddressParseError> parse_socket_address(std::string_view text);

}  // namespace talyx::node::network
