#pragma once

#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace talyx::rpc {

// An IPv4 address in 127.0.0.0/8, ::1, or an IPv4 loopback address written as IPv6 (a "[::]"
// listener sees IPv4 clients that way).
bool is_loopback(const boost::asio::ip::address& address);

// IPv4 clients of an IPv6 listener under their IPv4 address, so each client is one entry.
boost::asio::ip::address without_ipv4_mapping(const boost::asio::ip::address& address);

// A Host header value that names this machine: "localhost" in any case, "127.0.0.1" or
// "[::1]", with or without a port.
bool is_loopback_host(std::string_view host);

}  // namespace talyx::rpc
