/*
 * Brings up the peer-to-peer side of the node and gathers the addresses it first connects to.
 * start_peer_network binds the listening socket before it looks for peers, then builds the
 * discovery and context objects, and only then starts the background tasks on the executor. A bad
 * or taken listening address is fatal, whereas a seeds file that cannot be loaded or DNS seeds
 * that do not resolve only leave fewer peers, down to a standalone node.
 */
#include "main/peer_network.hpp"

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include <talyx/node/network/seed_config.hpp>
#include <talyx/node/network/seeds.hpp>
#include <talyx/node/network/socket_address_text.hpp>
#include <talyx/primitives/record/utf8.hpp>
#include <talyx/runtime/async/task.hpp>
#include <talyx/runtime/log.hpp>

#include "main/guard_observation.hpp"
#include "main/peer_addresses.hpp"
#include "p2p/listener.hpp"
#include "p2p/start_p2p.hpp"

namespace talyx::cli {

namespace {

using namespace node::network;

// A seeds file is a short list; anything larger is not one.
constexpr std::uintmax_t kMaxSeedFileBytes = 1 << 20;
// How often block requests that went unanswered are handed to other peers.
constexpr std::chrono::seconds kRequestSweep{5};

// Turns a load failure into warnings and an empty list, so that a broken seeds file does not stop
// the node. The number parsed can be lower than the number loaded, which is why both are logged.
std::vector<SocketAddress> seed_file_addresses(const std::filesystem::path& path) {
    TALYX_INFO("talyx_node", "Loading seed nodes from: {}", path.string());
    auto loaded = load_seed_config(path);
    if (!loaded) {
        TALYX_WARN("talyx_node", "Failed to load seeds: {}", loaded.error().message());
        TALYX_WARN("talyx_node", "Continuing without seed nodes");
        return {};
    }
    TALYX_INFO("talyx_node", "✓ Loaded {} seed nodes", loaded->size());
    for (const auto& seed : *loaded) {
        TALYX_DEBUG("talyx_node", "  Seed: {}", seed);
    }
    auto addresses = parse_seed_addresses(*loaded);
    TALYX_INFO("talyx_node", "  Parsed {} valid seed addresses", addresses.size());
    return addresses;
}

// Logs nothing when the list is empty; values that failed to parse have already been warned about
// by collect_peer_addresses.
std::vector<SocketAddress> direct_peers(const Args& args) {
    auto peers = collect_peer_addresses(args.peers);
    if (!peers.empty()) {
        TALYX_INFO("talyx_node", "Direct peers: {}", peers.size());
        for (const auto& peer : peers) {
            TALYX_INFO("talyx_node", "  → {}", to_string(peer));
        }
        TALYX_INFO("talyx_node", "");
    }
    return peers;
}

// Runs as an ordinary call and not as a coroutine, so the start-up waits here until the lookups
// are done. An empty result is a valid outcome.
std::vector<SocketAddress> dns_seeds(primitives::NetworkKind network) {
    const auto endpoints = builtin_seed_endpoints(network);
    TALYX_INFO("talyx_node", "Resolving DNS seeds ({} hostnames)...", endpoints.size());
    auto resolved = resolve_seed_hosts(endpoints);
    if (resolved.empty()) {
        TALYX_INFO("talyx_node", "DNS seeds unreachable — starting as standalone node");
    } else {
        TALYX_INFO("talyx_node", "✓ DNS seeding: {} peers discovered", resolved.size());
    }
    return resolved;
}

// The service is taken by value, so the coroutine's own frame keeps it alive for as long as the
// sweep runs. A reference could outlive the caller's pointer.
boost::asio::awaitable<void> sweep_requests(std::shared_ptr<NetworkService> service) {
    co_await service->release_stalled_requests_every(kRequestSweep);
}

}  // namespace

// The checks run from cheapest to dearest: size, read, encoding, then parsing. Each has its own
// error, so the operator's warning names the step that failed.
std::expected<std::vector<std::string>, SeedFileError> load_seed_config(
    const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        return std::unexpected(seed_file_error::Metadata{error.message()});
    }
    // Checked before the file is opened, so an oversized one is not pulled into memory. A file of
    // exactly 1,048,576 bytes still passes; one byte more is refused.
    if (size > kMaxSeedFileBytes) {
        return std::unexpected(seed_file_error::TooLarge{});
    }
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened sets the fail bit and leaves text empty. Without this test it
    // would pass on to the parser as an empty file.
    if (!in.good() && !in.eof()) {
        return std::unexpected(seed_file_error::Unreadable{});
    }
    if (primitives::record::find_invalid_utf8(
            {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})) {
        return std::unexpected(seed_file_error::NotUtf8{});
    }
    TALYX_TRY(SeedConfig config, read_seed_config(text));
    // The list is a member of a local, which a plain return would copy; the explicit move hands it
    // over.
    return std::move(config.seeds);
}

std::expected<PeerNetwork, StartupError> start_peer_network(
    const Args& args, primitives::NetworkKind network, const NodeHandle& node,
    const guard::SharedGuard& guard, const ConnectionCaps& caps,
    const boost::asio::any_io_executor& executor) {
    TALYX_INFO("talyx_node", "Initializing P2P networking...");
    PeerManager peers(args.network, PeerLimits{.max_outbound = caps.outbound_peers,
                                               .max_inbound = caps.inbound_peers});
    auto service = std::make_shared<NetworkService>(node, peers, network);
    // The hook is set before the listener and the seed connections start, so blocks arriving from
    // peers find it in place.
    if (guard) {
        service->set_guard(guard_hook(guard, executor));
    }
    p2p::ServiceHandle service_handle = service;
    auto listen = parse_socket_address(args.p2p_bind);
    if (!listen) {
        return std::unexpected(StartupError::of(listen.error()));
    }
    // Bound now, so that a taken port ends the start-up instead of leaving a node nobody reaches.
    p2p::Listener listener(executor);
    if (auto bound = listener.bind(*listen); !bound) {
        return std::unexpected(StartupError::text(fmt::format(
            "cannot listen on --p2p-bind {}: {}", args.p2p_bind, bound.error().message())));
    }
    TALYX_INFO("talyx_node", "✓ P2P networking initialized");
    TALYX_INFO("talyx_node", "  Listening on: {}", args.p2p_bind);
    TALYX_INFO("talyx_node", "");

    const auto direct = direct_peers(args);
    std::vector<SocketAddress> from_file;
    if (args.seeds) {
        from_file = seed_file_addresses(*args.seeds);
    } else {
        TALYX_INFO("talyx_node", "No seed nodes specified");
    }
    // Seeds-file addresses come first, then the --peer ones. The test for built-in seeds looks at
    // parsed addresses and not at the options given: a seeds file whose entries are all invalid,
    // with no --peer, still leads to the DNS lookup.
    std::vector<SocketAddress> bootstrap = from_file;
    bootstrap.insert(bootstrap.end(), direct.begin(), direct.end());
    if (bootstrap.empty()) {
        bootstrap = dns_seeds(network);
    }
    if (bootstrap.empty()) {
        TALYX_INFO("talyx_node", "Running in standalone mode (no peers)");
    }
    TALYX_INFO("talyx_node", "");

    auto discovery = std::make_shared<p2p::SharedDiscovery>(PeerDiscovery(std::move(bootstrap)));
    auto context = std::make_shared<p2p::P2pContext>(*listen, peers, std::move(discovery));
    // Set before start_p2p receives the context, so the tasks it starts see the configured cap
    // from the beginning.
    context->max_outbound = caps.outbound_peers;
    p2p::start_p2p(executor, context, service_handle, std::move(listener));
    runtime::async::spawn(executor, sweep_requests(service));
    // These moves must stay last, since the calls above still use peers, service and context.
    return PeerNetwork{std::move(peers), std::move(service), std::move(service_handle),
                       std::move(context)};
}

}  // namespace talyx::cli
