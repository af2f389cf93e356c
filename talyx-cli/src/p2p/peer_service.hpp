#pragma once

// What the connection tasks share with the rest of the node.

#include <memory>
#include <mutex>
#include <utility>

#include <talyx/node/network/message_receiver.hpp>
#include <talyx/node/network/peer_discovery.hpp>

namespace talyx::cli::p2p {

// The network service as the connection tasks see it: where received messages go. It guards its
// own state, so every connection holds it without a lock.
using ServiceHandle = std::shared_ptr<node::network::MessageReceiver>;

// Discovery state behind a plain mutex, held only for short work and never across a wait.
struct SharedDiscovery {
    explicit SharedDiscovery(node::network::PeerDiscovery initial)
        : discovery(std::move(initial)) {}

    std::mutex mutex;
    node::network::PeerDiscovery discovery;
};

}  // namespace talyx::cli::p2p
