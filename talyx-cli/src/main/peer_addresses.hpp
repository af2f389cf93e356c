#pragma once

// The --peer option values as bootstrap addresses.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <talyx/node/network/socket_address.hpp>

namespace talyx::cli {

// The value as a numeric socket address; otherwise a warning and nothing.
std::optional<node::network::SocketAddress> parse_peer_addresses(std::string_view text);

// The accepted values in order.
std::vector<node::network::SocketAddress> collect_peer_addresses(
    std::span<const std::string> values);

}  // namespace talyx::cli
