#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include <talyx/monitor/agent.hpp>
#include <talyx/node/network/peer_manager.hpp>
#include <talyx/runtime/async/task.hpp>

#include "main/node_handle.hpp"

namespace talyx::cli {

// What the start-up keeps of the monitor agent once its task runs.
struct MonitorHandles {
    // For the HTTP server's monitor views.
    monitor::ReportList reports;
    // Filled once the peer network exists.
    std::shared_ptr<monitor::PeerSource> peers;
};

// Builds the monitor agent on the node and starts its task, detached.
MonitorHandles start_monitor(const NodeHandle& node, const boost::asio::any_io_executor& executor);

// The transaction broadcast loop under the restarting supervisor ("tx_broadcast"), a fresh loop
// per attempt; the shutdown stops it through the handle.
runtime::async::TaskHandle<void> start_tx_broadcast(const NodeHandle& node,
                                                    const node::network::PeerManager& peers,
                                                    const boost::asio::any_io_executor& executor);

// The watchdog task, detached: it runs until the process ends.
void start_watchdog(const NodeHandle& node, const node::network::PeerManager& peers,
                    const boost::asio::any_io_executor& executor);

}  // namespace talyx::cli
