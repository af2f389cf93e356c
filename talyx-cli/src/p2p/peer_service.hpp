#pragma once

// What the connection tasks share with the rest of the node.

#include <memory>
#include <mutex>
#include <utility>

#include <talyx/node/network/message_receiver.hpp>
#include <talyx/node/network/peer_discovery.hpp>
#include <talyx/node/node.hpp>
#include <talyx/runtime/async/rw_lock.hpp>

namespace talyx::cli::p2p {

// The network service as the connection tasks see it: where received messages go, and the node
// whose blocks a lagging peer is pushed.
struct PeerService {
    std::shared_ptr<node::network::MessageReceiver> receiver;
    std::shared_ptr<runtime::async::RwLock<node::Node>> node;
};

// The tasks only ever take its read side.
using ServiceHandle = std::shared_ptr<runtime::async::RwLock<PeerService>>;

// Discovery state behind a plain mutex, held only for short work and never across a wait.
struct SharedDiscovery {
    explicit SharedDiscovery(node::network::PeerDiscovery initial)
        : discovery(std::move(initial)) {}

    std::mutex mutex;
    node::network::PeerDiscovery discovery;
};

}  // namespace talyx::cli::p2p
