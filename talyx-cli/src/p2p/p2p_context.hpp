#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <variant>

#include <talyx/node/network/peer_manager.hpp>
#include <talyx/node/network/socket_address.hpp>
#include <talyx/runtime/async/mutex.hpp>

#include "p2p/peer_service.hpp"

namespace talyx::cli::p2p {

// How long the connectors wait; tests shorten them.
struct ConnectorTimings {
    // The unit of a seed's back-off (1, 2, 4, ... 60 units).
    std::chrono::steady_clock::duration backoff_unit = std::chrono::seconds(1);
    std::chrono::steady_clock::duration connect_timeout = std::chrono::seconds(10);
    std::chrono::steady_clock::duration accept_error_pause = std::chrono::seconds(1);
    std::chrono::steady_clock::duration discovery_tick = std::chrono::seconds(30);
    std::chrono::steady_clock::duration sweep_interval = std::chrono::seconds(10);
};

// Addresses handed to a discovered-peer task that has not finished yet.
struct DialingSet {
    std::mutex mutex;
    std::set<node::network::SocketAddress> addresses;
};

// Seed dials under way. Seed tasks take turns to start one, and start it only while the outbound
// slots have room for it, so a seeds list of any length holds no more sockets than those slots.
struct SeedDials {
    runtime::async::Mutex<std::monostate> turn;
    std::atomic<std::size_t> in_flight = 0;
};

// What the listener and the outbound connectors share. Neither mutex is held across a wait, and
// never both at once.
struct P2pContext {
    P2pContext(node::network::SocketAddress listen, node::network::PeerManager peers,
               std::shared_ptr<SharedDiscovery> shared_discovery)
        : listen_addr(listen),
          peer_manager(std::move(peers)),
          discovery(std::move(shared_discovery)) {}

    node::network::SocketAddress listen_addr;
    node::network::PeerManager peer_manager;
    std::shared_ptr<SharedDiscovery> discovery;
    // The peer manager's outbound limit: a discovery pass dials no more than the free slots.
    std::size_t max_outbound = node::network::PeerLimits{}.max_outbound;
    ConnectorTimings timings;
    DialingSet dialing;
    SeedDials seed_dials;
};

using ContextHandle = std::shared_ptr<P2pContext>;

}  // namespace talyx::cli::p2p
