/*
 * Runs the monitor's loop: wait for a tick, run a cycle, repeat. A cycle counts the peers first,
 * then reads the node under its read lock, and derives prediction, health, alerts and
 * recommendations after releasing it. Each step reads what earlier ones put in the report, so
 * their order matters. The report list and the peer source sit behind shared pointers, so handles
 * taken before the agent moves into its task still reach the same objects.
 */
#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <talyx/monitor/agent.hpp>
#include <talyx/monitor/analyses.hpp>
#include <talyx/monitor/health.hpp>
#include <talyx/monitor/rules.hpp>
#include <talyx/runtime/log.hpp>
#include <talyx/runtime/saturating.hpp>

namespace talyx::monitor {

namespace {

// Ticks at a fixed rate from its first, immediate, tick.
class Ticker {
  public:
    boost::asio::awaitable<void> operator()() {
        const auto now = runtime::MonotonicClock::now();
        if (!due_) {
            due_ = now;
        }
        if (*due_ > now) {
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, *due_);
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
        // The time was read before any wait, so after a wait the next tick is exactly 30 seconds
        // after the last due time and the rate does not drift. After a 70-second first cycle the
        // due time moves from 30 to 70, not 60, which drops the older backlog.
        due_ = std::max(*due_ + NetworkMonitorAgent::kInterval, now);
    }

  private:
    std::optional<runtime::MonotonicClock::time_point> due_;
};

// Info alerts count in the summary's total but get no line of their own.
void log_report(const MonitorReport& report) {
    TALYX_INFO("talyx_monitor::agent",
               "MONITOR: health={:.1f} mempool={} block_time={:.1f}s alerts={}",
               report.health.overall, report.fee_analysis.mempool_depth,
               report.block_time_analysis.avg_block_time_secs, report.alerts.size());
    for (const auto& alert : report.alerts) {
        if (alert.severity == AlertSeverity::warning) {
            TALYX_INFO("talyx_monitor::agent", "MONITOR_ALERT [WARNING] {}: {}", alert.category,
                       alert.message);
        } else if (alert.severity == AlertSeverity::critical) {
            TALYX_WARN("talyx_monitor::agent", "MONITOR_ALERT [CRITICAL] {}: {}", alert.category,
                       alert.message);
        }
    }
}

}  // namespace

void PeerSource::set(node::network::PeerManager peers) {
    std::lock_guard held(mutex_);
    if (!peers_) {
        peers_.emplace(std::move(peers));
    }
}

// Returns a copy made under the mutex, so the caller can await on the table without holding the
// lock.
std::optional<node::network::PeerManager> PeerSource::get() const {
    std::lock_guard held(mutex_);
    return peers_;
}

NetworkMonitorAgent::NetworkMonitorAgent(node::NodeHandle node, AgentTiming timing)
    : node_(std::move(node)),
      timing_(std::move(timing)),
      reports_(std::make_shared<runtime::async::RwLock<std::deque<MonitorReport>>>()),
      peer_source_(std::make_shared<PeerSource>()) {
    if (!timing_.next_tick) {
        // Copies of a std::function copy its captures; the shared pointer keeps one due time among
        // them.
        timing_.next_tick = [ticker = std::make_shared<Ticker>()] { return (*ticker)(); };
    }
}

boost::asio::awaitable<MonitorReport> NetworkMonitorAgent::run_cycle() {
    MonitorReport report;
    report.timestamp_ms = timing_.unix_millis();
    // Cycles at 60,000 ms and 90,000 ms both get id 1.
    report.cycle_id = report.timestamp_ms / 60'000;

    // Counted before the node lock, never while holding it.
    node::network::ReadyPeerDirections peers;
    if (auto table = peer_source_->get()) {
        peers = co_await table->ready_peer_directions();
    }
    {
        // One lock spans all three analyses, so they describe the same node state; the block ends
        // it before the slower work.
        auto held = co_await node_->read();
        report.fee_analysis = analyze_fees(*held);
        report.block_time_analysis = analyze_block_times(*held);
        report.network_analysis = analyze_network(*held, report.timestamp_ms / 1000);
    }
    add_peer_figures(report.network_analysis, peers);

    auto& fees = report.fee_analysis;
    // Recorded before predicting, so this cycle's sample is part of the fit.
    predictor_.record(fees.mempool_depth, fees.median_fee_rate);
    fees.predicted_rate =
        runtime::saturating_from_float<std::uint64_t>(predictor_.predict(fees.mempool_depth));
    fees.trend = classify_trend(predictor_);

    report.health = health_score(report.block_time_analysis, fees, report.network_analysis,
                                 report.timestamp_ms);
    report.alerts = detect_alerts(fees, report.block_time_analysis, report.network_analysis,
                                  report.health, timing_.unix_millis());
    report.recommendations =
        recommend_parameters(fees, report.block_time_analysis, timing_.unix_millis());
    log_report(report);

    {
        auto list = co_await reports_->write();
        list->push_back(report);
        // The 101st report pushes out the oldest.
        while (list->size() > kKeptReports) {
            list->pop_front();
        }
    }
    co_return report;
}

// Taking the agent by value keeps it in the coroutine's frame, so its predictor and timer last
// across cycles.
boost::asio::awaitable<void> NetworkMonitorAgent::run(NetworkMonitorAgent agent) {
    TALYX_INFO("talyx_monitor::agent", "NetworkMonitorAgent started (analysis interval: {}s)",
               kInterval.count());
    for (;;) {
        co_await agent.timing_.next_tick();
        co_await agent.run_cycle();
    }
}

}  // namespace talyx::monitor
