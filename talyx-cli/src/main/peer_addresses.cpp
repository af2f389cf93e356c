/*
 * Turns the --peer texts into socket addresses, one value at a time. A value that does not parse
 * costs a warning and not the start-up.
 */
#include "main/peer_addresses.hpp"

#include <talyx/node/network/socket_address_text.hpp>
#include <talyx/runtime/log.hpp>

namespace talyx::cli {

std::optional<node::network::SocketAddress> parse_peer_addresses(std::string_view text) {
    auto address = node::network::parse_socket_address(text);
    if (!address) {
        TALYX_WARN("talyx_node", "Ignoring invalid --peer address '{}': {}", text,
                   address.error().message());
        return std::nullopt;
    }
    return *address;
}

std::vector<node::network::SocketAddress> collect_peer_addresses(
    std::span<const std::string> values) {
    std::vector<node::network::SocketAddress> addresses;
    for (const auto& value : values) {
        // Rejected values leave no gap: of three values with a bad second one, the first and third
        // are returned. Duplicates are kept.
        if (auto address = parse_peer_addresses(value)) {
            addresses.push_back(*address);
        }
    }
    return addresses;
}

}  // namespace talyx::cli
