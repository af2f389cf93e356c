#pragma once

// The network monitor agent: every 30 seconds it samples the node (and the ready peers, once
// the peer table exists), builds one MonitorReport, logs a summary and the noteworthy alerts,
// and keeps the last 100 reports for the HTTP views.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include <talyx/monitor/fee_predictor.hpp>
#include <talyx/monitor/report.hpp>
#include <talyx/node/network/peer_manager.hpp>
#include <talyx/node/node_handle.hpp>
#include <talyx/runtime/async/rw_lock.hpp>
#include <talyx/runtime/clock.hpp>

namespace talyx::monitor {

// Oldest first, at most 100 after each cycle.
using ReportList = std::shared_ptr<runtime::async::RwLock<std::deque<MonitorReport>>>;

// The peer table the agent counts, handed over once the start-up has built it: the agent starts
// before the peer network. Until then the peer figures are 0.
class PeerSource {
  public:
    // The first call wins; later ones change nothing.
    void set(node::network::PeerManager peers);
    std::optional<node::network::PeerManager> get() const;

  private:
    mutable std::mutex mutex_;
    std::optional<node::network::PeerManager> peers_;
};

struct AgentTiming {
    // The wall clock in UNIX milliseconds (0 before 1970).
    std::function<std::uint64_t()> unix_millis = runtime::unix_millis;
    // Waits for the next tick of the 30-second timer; the default's first tick is at once. A
    // tick that fell due during a cycle completes as soon as the cycle ends.
    std::function<boost::asio::awaitable<void>()> next_tick;
};

class NetworkMonitorAgent {
  public:
    static constexpr std::chrono::seconds kInterval{30};
    static constexpr std::size_t kKeptReports = 100;

    explicit NetworkMonitorAgent(node::NodeHandle node, AgentTiming timing = {});

    // Handles to take before the agent moves into its task.
    const ReportList& reports() const { return reports_; }
    const std::shared_ptr<PeerSource>& peer_source() const { return peer_source_; }

    // One cycle: samples, analyses, logs and stores the report; returns it.
    boost::asio::awaitable<MonitorReport> run_cycle();

    // The task body: logs its start, then a cycle per tick until the process ends.
    static boost::asio::awaitable<void> run(NetworkMonitorAgent agent);

  private:
    node::NodeHandle node_;
    AgentTiming timing_;
    FeePredictor predictor_;
    ReportList reports_;
    std::shared_ptr<PeerSource> peer_source_;
};

}  // namespace talyx::monitor
