#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include <talyx/guard/shared_guard.hpp>
#include <talyx/node/network/network_service.hpp>
#include <talyx/node/network/peer_manager.hpp>

#include "main/args.hpp"
#include "main/connection_caps.hpp"
#include "main/node_handle.hpp"
#include "main/seed_file_error.hpp"
#include "main/startup_error.hpp"
#include "p2p/p2p_context.hpp"

namespace talyx::cli {

// The node's side of the peer network, held until the process ends.
struct PeerNetwork {
    node::network::PeerManager peers;
    std::shared_ptr<node::network::NetworkService> service;
    p2p::ServiceHandle service_handle;
    p2p::ContextHandle context;
};

// The "seeds" texts of a seeds file, or what went wrong reading it.
std::expected<std::vector<std::string>, SeedFileError> load_seed_config(
    const std::filesystem::path& path);

// Builds the peer manager and the network service, gathers the bootstrap addresses (seeds file,
// --peer, and the built-in seeds when both give none) and starts the listener, the seed
// connections and discovery, within the peer caps of `caps`; with a guard, the service shows it
// every block it accepts. Fails when --p2p-bind is not a socket address or cannot be bound.
std::expected<PeerNetwork, StartupError> start_peer_network(
    const Args& args, primitives::NetworkKind network, const NodeHandle& node,
    const guard::SharedGuard& guard, const ConnectionCaps& caps,
    const boost::asio::any_io_executor& executor);

}  // namespace talyx::cli
