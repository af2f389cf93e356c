#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <talyx/node/network/socket_address.hpp>
#include <talyx/primitives/network.hpp>

namespace talyx::node::network {

// The texts of the seeds file that are numeric socket addresses, in order; others are dropped.
std::vector<SocketAddress> parse_seed_addresses(std::span<const std::string> seeds);

// The built-in seed endpoints of a network, as host:port texts.
std::vector<std::string> builtin_seed_endpoints(primitives::NetworkKind network);

// Every address the system's resolver gives for each host:port text, text by text; a text that
// does not resolve adds nothing. Numeric texts are taken as they are. Blocks until done.
std::vector<SocketAddress> resolve_seed_hosts(std::span<const std::string> endpoints);

}  // namespace talyx::node::network
