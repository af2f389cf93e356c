/*
 * Puts the node's background jobs (monitoring, transaction broadcast, watchdog) on the caller's
 * executor and returns while they run. The broadcast's task handle goes back to the caller for the
 * shutdown; the other two handles are dropped.
 */
#include "main/health_tasks.hpp"

#include <talyx/node/watchdog.hpp>
#include <talyx/runtime/async/resilient.hpp>
#include <talyx/runtime/log.hpp>

#include "main/tx_broadcast_loop.hpp"

namespace talyx::cli {

MonitorHandles start_monitor(const NodeHandle& node, const boost::asio::any_io_executor& executor) {
    TALYX_INFO("talyx_node", "Initialising NetworkMonitorAgent...");
    monitor::NetworkMonitorAgent agent(node);
    // Taken before the agent is moved into its task, since nothing can be asked of it here
    // afterwards. The start-up later sets the peers through the second handle.
    MonitorHandles handles{agent.reports(), agent.peer_source()};
    (void)runtime::async::spawn(executor, monitor::NetworkMonitorAgent::run(std::move(agent)));
    TALYX_INFO("talyx_node", "✓ NetworkMonitorAgent started (analysis interval: {}s)",
               monitor::NetworkMonitorAgent::kInterval.count());
    TALYX_INFO("talyx_node", "");
    return handles;
}

runtime::async::TaskHandle<void> start_tx_broadcast(const NodeHandle& node,
                                                    const node::network::PeerManager& peers,
                                                    const boost::asio::any_io_executor& executor) {
    // The lambda holds its own copies of node and peers: it is called again for each attempt, long
    // after the caller's references may have gone.
    return runtime::async::spawn(
        executor, runtime::async::run_resilient(
                      "tx_broadcast", [node, peers] { return tx_broadcast_loop(node, peers); }));
}

void start_watchdog(const NodeHandle& node, const node::network::PeerManager& peers,
                    const boost::asio::any_io_executor& executor) {
    (void)runtime::async::spawn(executor, node::watchdog::run(node, peers));
}

}  // namespace talyx::cli
