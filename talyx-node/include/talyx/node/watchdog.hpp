#pragma once

// Two safety nets of the node process: the watchdog task, which only logs a chain that stopped
// advancing, isolation from peers and a heartbeat, and the panic hook, which logs every panic
// with its location before the hook installed before it runs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include <talyx/node/monotonic_source.hpp>
#include <talyx/node/network/peer_manager.hpp>
#include <talyx/node/node_handle.hpp>
#include <talyx/runtime/panic.hpp>

namespace talyx::node::watchdog {

struct WatchdogConfig {
    std::chrono::seconds check_interval{60};
    std::chrono::seconds stall_threshold{1800};
    // Shown in the start line only; nothing measures memory.
    std::uint64_t max_rss_mib = 2048;
};

// Counts the checks of every watchdog of the process; every tenth writes the heartbeat.
std::atomic<std::uint64_t>& process_heartbeats();

// One watchdog's state between checks.
class Watchdog {
  public:
    Watchdog(NodeHandle node, network::PeerManager peers,
             MonotonicSource clock = runtime::monotonic_now,
             std::atomic<std::uint64_t>& heartbeats = process_heartbeats());

    // One check: height progress and stall, isolation, heartbeat. Only tries the node's lock:
    // a busy node gives no height reading.
    boost::asio::awaitable<void> check();

  private:
    void check_progress(std::optional<std::uint32_t> height);
    void check_peers(std::size_t ready);
    void beat(std::optional<std::uint32_t> height, std::size_t ready);

    WatchdogConfig config_;
    NodeHandle node_;
    network::PeerManager peers_;
    MonotonicSource clock_;
    std::atomic<std::uint64_t>& heartbeats_;
    std::optional<std::uint32_t> last_height_;
    runtime::MonotonicClock::time_point last_progress_;
    std::uint32_t isolated_checks_ = 0;
    bool stall_reported_ = false;
};

// The watchdog task: logs its start, then checks every minute until the process ends.
boost::asio::awaitable<void> run(NodeHandle node, network::PeerManager peers);

// Logs the panic (event and standard error line, with its location), then calls `previous`.
void panic_hook(const runtime::PanicInfo& info, const runtime::PanicHook& previous);

// Installs panic_hook in front of the hook installed now. Called once, first thing.
void install_panic_hook();

}  // namespace talyx::node::watchdog
