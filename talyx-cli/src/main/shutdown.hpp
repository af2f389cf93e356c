#pragma once

#include <optional>

#include <boost/asio/awaitable.hpp>

#include <talyx/node/network/peer_manager.hpp>
#include <talyx/runtime/async/task.hpp>

#include "main/node_handle.hpp"

namespace talyx::cli {

// The tasks the start-up keeps so that the shutdown can stop them.
struct RunningTasks {
    std::optional<runtime::async::TaskHandle<void>> mining;
    std::optional<runtime::async::TaskHandle<void>> tx_broadcast;
    std::optional<runtime::async::TaskHandle<void>> rpc;
};

// Waits for Ctrl+C (or a termination request), then stops the kept tasks, closes the peer
// connections, saves the pool and reports the final tip.
boost::asio::awaitable<void> run_until_shutdown(RunningTasks tasks, NodeHandle node,
                                                node::network::PeerManager peers);

}  // namespace talyx::cli
