/*
 * Watches a running node and reports its health to the log. run() sleeps, then awaits one check,
 * so its checks do not overlap; a check takes the chain height and the ready peer count and passes
 * them to a stall rule, an isolation rule and a heartbeat. The Watchdog keeps what the rules
 * remember between checks, while the beat count lives outside it in an atomic held by reference.
 */
#include <talyx/node/watchdog.hpp>
#include <talyx/runtime/async/sleep.hpp>
#include <talyx/runtime/log.hpp>

namespace talyx::node::watchdog {

namespace {

// "Some(h)" or "None".
std::string height_text(std::optional<std::uint32_t> height) {
    return height ? fmt::format("Some({})", *height) : std::string("None");
}

}  // namespace

std::atomic<std::uint64_t>& process_heartbeats() {
    static std::atomic<std::uint64_t> heartbeats{0};
    return heartbeats;
}

// Member order matters: clock_ has to be declared before last_progress_, whose first value comes
// from calling it.
Watchdog::Watchdog(NodeHandle node, network::PeerManager peers, MonotonicSource clock,
                   std::atomic<std::uint64_t>& heartbeats)
    : node_(std::move(node)),
      peers_(std::move(peers)),
      clock_(std::move(clock)),
      heartbeats_(heartbeats),
      last_progress_(clock_()) {}

boost::asio::awaitable<void> Watchdog::check() {
    std::optional<std::uint32_t> height;
    // try_read() can come back empty, and the height then stays unknown for this check. The hold
    // on the node ends with this block, before the co_await below can suspend.
    if (auto held = node_->try_read()) {
        height = (*held)->chain_state().best_height();
    }
    check_progress(height);
    const std::size_t ready = co_await peers_.ready_peer_count();
    check_peers(ready);
    beat(height, ready);
}

void Watchdog::check_progress(std::optional<std::uint32_t> height) {
    const auto now = clock_();
    // Until a height is known (no tip yet, or a busy node), every check restarts the count.
    if (!last_height_) {
        last_height_ = height;
        last_progress_ = now;
        return;
    }
    // Only a higher tip is progress. An equal, lower or unknown height falls through, so time
    // without a reading counts towards a stall too.
    if (height && *height > *last_height_) {
        last_height_ = height;
        last_progress_ = now;
        stall_reported_ = false;
        return;
    }
    const auto still = now - last_progress_;
    // One warning per stall: the flag stays set until the tip rises.
    if (still >= config_.stall_threshold && !stall_reported_) {
        TALYX_WARN("talyx_node::watchdog",
                   "[watchdog] CHAIN STALL detected — tip has not advanced for {}m (stuck at "
                   "height {}). Check peer connectivity.",
                   std::chrono::duration_cast<std::chrono::minutes>(still).count(),
                   height.value_or(*last_height_));
        stall_reported_ = true;
    }
}

void Watchdog::check_peers(std::size_t ready) {
    if (ready == 0) {
        ++isolated_checks_;
        // Logs checks 1, 5, 10, 15 and so on of one isolated spell.
        if (isolated_checks_ == 1 || isolated_checks_ % 5 == 0) {
            TALYX_WARN("talyx_node::watchdog",
                       "[watchdog] ISOLATED — 0 connected peers (tick #{}).", isolated_checks_);
        }
        return;
    }
    if (isolated_checks_ != 0) {
        TALYX_INFO("talyx_node::watchdog", "[watchdog] reconnected — {} peer(s) available.", ready);
    }
    isolated_checks_ = 0;
}

void Watchdog::beat(std::optional<std::uint32_t> height, std::size_t ready) {
    // fetch_add returns the count before this beat, so beats 1, 11 and 21 are logged, with counts
    // 0, 10 and 20.
    const std::uint64_t count = heartbeats_.fetch_add(1);
    if (count % 10 == 0) {
        TALYX_INFO("talyx_node::watchdog", "[watchdog] heartbeat — height={} peers={} uptime={}min",
                   height_text(height), ready,
                   count * static_cast<std::uint64_t>(config_.check_interval.count()) / 60);
    }
}

boost::asio::awaitable<void> run(NodeHandle node, network::PeerManager peers) {
    const WatchdogConfig config;
    TALYX_INFO("talyx_node::watchdog",
               "[watchdog] started (check_interval={}s, stall_threshold={}s, max_rss={}MiB)",
               config.check_interval.count(), config.stall_threshold.count(), config.max_rss_mib);
    Watchdog watchdog(std::move(node), std::move(peers));
    for (;;) {
        co_await runtime::async::sleep_for(config.check_interval);
        co_await watchdog.check();
    }
}

}  // namespace talyx::node::watchdog
