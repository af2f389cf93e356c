#pragma once

// A node with its network service and listener on 127.0.0.1, for tests and benchmarks that
// connect real nodes in one process.

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include <talyx/node/genesis.hpp>
#include <talyx/node/network/network_service.hpp>
#include <talyx/node/state.hpp>
#include <talyx/runtime/async/task.hpp>
#include <talyx/testing/network_support.hpp>
#include <talyx/testing/temp_dir.hpp>

#include "p2p/listener.hpp"
#include "p2p/listener_task.hpp"
#include "p2p/p2p_context.hpp"
#include "p2p/peer_service.hpp"
#include "p2p/seed_connection.hpp"

namespace talyx::cli::p2p::testing {

using namespace node::network;
using node::network::testing::ipv4;

// Blocks checked when they were mined go straight into the database. Failures throw: this is
// set-up, shared with the benchmarks.
inline void write_chain(const std::filesystem::path& directory,
                        const std::vector<primitives::Block>& blocks) {
    auto state = node::ChainState::open(node::Storage::open(directory).value(),
                                        primitives::NetworkKind::devnet)
                     .value();
    state.init_genesis(node::genesis::genesis_block(primitives::NetworkKind::devnet)).value();
    for (const primitives::Block& block : blocks) {
        state.connect_block(block).value();
    }
}

// A node, its network service and its listener.
struct LiveNode {
    explicit LiveNode(const std::vector<primitives::Block>& chain = {},
                      node::network::ServiceTimings timings = {std::chrono::seconds(5)},
                      PeerLimits limits = {})
        : peers("talyx-dev-1", limits) {
        write_chain(directory.path(), chain);
        node::NodeConfig config;
        config.data_dir = directory.path();
        config.network = primitives::NetworkKind::devnet;
        node =
            std::make_shared<runtime::async::RwLock<node::Node>>(node::Node::open(config).value());
        service =
            std::make_shared<NetworkService>(node, peers, primitives::NetworkKind::devnet, timings);
        handle = service;
        context = std::make_shared<P2pContext>(
            ipv4(127, 0, 0, 1, 0), peers, std::make_shared<SharedDiscovery>(PeerDiscovery({})));
        // Reconnects wait long enough not to race the end of a test.
        context->timings.backoff_unit = std::chrono::seconds(30);
    }

    boost::asio::awaitable<void> start() {
        auto executor = co_await boost::asio::this_coro::executor;
        Listener listener(executor);
        listener.bind(ipv4(127, 0, 0, 1, 0)).value();
        context->listen_addr = *listener.local_address();
        runtime::async::spawn(executor, accept_loop(std::move(listener), context, handle));
        runtime::async::spawn(
            executor, service->release_stalled_requests_every(std::chrono::milliseconds(50)));
    }

    boost::asio::awaitable<void> connect_to(const LiveNode& other) {
        runtime::async::spawn(co_await boost::asio::this_coro::executor,
                              seed_connection_task(other.context->listen_addr, context, handle));
        co_return;
    }

    // Nothing while another task holds the node.
    std::optional<Hash256> tip() {
        auto held = node->try_read();
        return held ? (*held)->chain_state().best_block_hash() : std::nullopt;
    }

    talyx::testing::TempDir directory;
    PeerManager peers{"talyx-dev-1"};
    std::shared_ptr<runtime::async::RwLock<node::Node>> node;
    std::shared_ptr<NetworkService> service;
    ServiceHandle handle;
    ContextHandle context;
};

// Ends every connection while the io_context still runs: the peer tables hold their queues.
inline boost::asio::awaitable<void> stop(std::initializer_list<LiveNode*> nodes) {
    for (LiveNode* live : nodes) {
        for (auto id : co_await live->peers.peer_ids()) {
            co_await live->peers.disconnect_peer(id);
        }
    }
}

}  // namespace talyx::cli::p2p::testing
