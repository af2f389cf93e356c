/*
 * Runs the monitoring agent against a real devnet node in a temporary directory. Some tests spawn
 * the endless run loop, wait for its effect and abort it; others call run_cycle directly with a
 * clock they set, which makes timestamps and cycle numbers exact. Results are read from the
 * returned report, from the shared report list or from the captured log. The list must be fetched
 * before the agent is moved into its task.
 */
#include <atomic>
#include <string>

#include <boost/asio/this_coro.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <talyx/monitor/agent.hpp>
#include <talyx/runtime/async/sleep.hpp>
#include <talyx/runtime/async/task.hpp>
#include <talyx/testing/log_capture.hpp>
#include <talyx/testing/ready_peers.hpp>
#include <talyx/testing/temp_dir.hpp>

namespace talyx::monitor {
namespace {

using boost::asio::awaitable;
using talyx::testing::LogCapture;
using talyx::testing::run_async;
using ::testing::HasSubstr;

// Matches the start of the message, so a caller can leave out figures that vary, such as the
// seconds after "No new block in ".
bool has_alert(const MonitorReport& report, const std::string& id_rule_message) {
    for (const auto& alert : report.alerts) {
        if (alert.message.starts_with(id_rule_message)) {
            return true;
        }
    }
    return false;
}

// A devnet node behind its lock and a wall clock the test sets.
class AgentTest : public ::testing::Test {
  protected:
    // The node is opened once for each test in a fresh directory, so no chain or pool state
    // carries over from one test to the next.
    AgentTest() {
        node::NodeConfig config;
        config.data_dir = dir_.path();
        config.network = primitives::NetworkKind::devnet;
        node_ =
            std::make_shared<runtime::async::RwLock<node::Node>>(node::Node::open(config).value());
    }

    NetworkMonitorAgent make() {
        AgentTiming timing;
        // The clock reads a member through this, so an agent from make must not be used after the
        // fixture is gone.
        timing.unix_millis = [this] { return now_ms_.load(); };
        return NetworkMonitorAgent(node_, timing);
    }

    // Members are destroyed in reverse order, so the fixture lets go of its node before the
    // directory with the node's files is removed.
    talyx::testing::TempDir dir_;
    node::NodeHandle node_;
    // Atomic because the agent's clock callback reads it while the test may be moving it forward.
    std::atomic<std::uint64_t> now_ms_{1'700'000'000'000};
};

TEST_F(AgentTest, TheFirstReportComesAtOnce) {
    LogCapture log;
    // Built without an AgentTiming, so it runs on the default clock and the default 30-second
    // interval.
    auto agent = NetworkMonitorAgent(node_);
    // Taken before the agent is moved into the task; afterwards this handle is the test's way to
    // the reports.
    auto reports = agent.reports();
    run_async([&]() -> awaitable<void> {
        auto task = runtime::async::spawn(co_await boost::asio::this_coro::executor,
                                          NetworkMonitorAgent::run(std::move(agent)));
        // The guard of run_async is shorter than the 30-second interval.
        co_await talyx::testing::wait_until([&] {
            // The attempt can come back empty-handed while the lock is taken; the condition is
            // then false and the wait polls again.
            auto list = reports->try_read();
            return list && !(*list)->empty();
        });
        // The loop does not end by itself. Abort asks it to stop, and join waits until it has, so
        // nothing still runs when the log is examined.
        task.abort();
        (void)co_await task.join();
    }());
    EXPECT_THAT(log.text(), HasSubstr("NetworkMonitorAgent started (analysis interval: 30s)"));
    EXPECT_THAT(log.text(), HasSubstr("MONITOR: health="));
}

TEST_F(AgentTest, RunsACyclePerTickAfterItsStartLine) {
    LogCapture log;
    std::atomic<int> ticks = 0;
    AgentTiming timing;
    timing.unix_millis = [this] { return now_ms_.load(); };
    // Three ticks, then none for longer than the test runs.
    timing.next_tick = [&ticks]() -> awaitable<void> {
        // Calls one to three return at once and let a cycle run. The fourth sleeps for twice the
        // guard time, so no fourth cycle can start during the test.
        if (++ticks > 3) {
            co_await runtime::async::sleep_for(talyx::testing::kGuard * 2);
        }
    };
    NetworkMonitorAgent agent(node_, timing);
    auto reports = agent.reports();
    run_async([&]() -> awaitable<void> {
        auto task = runtime::async::spawn(co_await boost::asio::this_coro::executor,
                                          NetworkMonitorAgent::run(std::move(agent)));
        // A tick comes before its cycle, so the fourth call shows that the three cycles have
        // finished and the list can be counted.
        co_await talyx::testing::wait_until([&] { return ticks.load() > 3; });
        task.abort();
        (void)co_await task.join();
        EXPECT_EQ((co_await reports->read())->size(), 3u);
    }());
    const auto text = log.text();
    // The position is kept so that the last check can demand the start line ahead of the first
    // health line.
    const auto started = text.find("NetworkMonitorAgent started (analysis interval: 30s)");
    ASSERT_NE(started, std::string::npos);
    EXPECT_LT(started, text.find("MONITOR: health="));
}

TEST_F(AgentTest, KeepsTheNewestHundredReports) {
    auto agent = make();
    auto reports = agent.reports();
    std::vector<std::uint64_t> stamps;
    run_async([&]() -> awaitable<void> {
        // One cycle more than the list holds, so exactly the first report has to drop out.
        for (int i = 0; i < 101; ++i) {
            // Steps of 20 seconds give each report its own timestamp, while up to three reports in
            // a row share a minute and so a cycle_id.
            now_ms_ += 20'000;
            stamps.push_back((co_await agent.run_cycle()).timestamp_ms);
        }
        auto list = co_await reports->read();
        EXPECT_EQ(list->size(), 100u);
        // With 101 stamps and 100 places the oldest survivor is stamps[1] and the newest is
        // stamps[100].
        EXPECT_EQ(list->front().timestamp_ms, stamps[1]);
        EXPECT_EQ(list->back().timestamp_ms, stamps[100]);
        for (const auto& report : *list) {
            // The cycle number is the whole minute since the epoch, not a running counter.
            EXPECT_EQ(report.cycle_id, report.timestamp_ms / 60'000);
        }
    }());
}

TEST_F(AgentTest, AReportOfAnEmptyPoolAndAnOldTip) {
    LogCapture log;
    // Long after the genesis block.
    now_ms_ = 4'000'000'000'000;
    auto agent = make();
    MonitorReport report;
    run_async([&]() -> awaitable<void> {
        // The forecast needs five records before it leaves its fixed starting value of 10, hence
        // five cycles before predicted_rate is checked.
        for (int i = 0; i < 5; ++i) {
            report = co_await agent.run_cycle();
        }
    }());
    // 4000000000000 / 60000 is 66666666.67, cut down to 66666666.
    EXPECT_EQ(report.cycle_id, 4'000'000'000'000u / 60'000);
    EXPECT_EQ(report.health.computed_at_ms, 4'000'000'000'000u);
    const auto& fees = report.fee_analysis;
    EXPECT_EQ(fees.median_fee_rate, 1u);
    EXPECT_EQ(fees.mempool_depth, 0u);
    EXPECT_EQ(fees.estimated_clear_time_blocks, 1u);
    EXPECT_EQ(fees.predicted_rate, 1u);  // five equal depths: the mean of the medians
    EXPECT_EQ(fees.trend, "stable");
    EXPECT_EQ(report.network_analysis.peer_count, 0u);
    EXPECT_FALSE(report.network_analysis.is_synced);
    // No peer source yet: rule 1; the genesis block is long past: rule 6.
    EXPECT_TRUE(has_alert(report, "Very low peer count: 0"));
    EXPECT_TRUE(has_alert(report, "No new block in "));
    // The log level sits one step below the severity: a critical alert is logged as WARN and a
    // warning as INFO.
    EXPECT_THAT(log.text(), HasSubstr("WARN MONITOR_ALERT [CRITICAL] network_health: Very low "
                                      "peer count: 0 (minimum recommended: 4)"));
    EXPECT_THAT(log.text(), HasSubstr("INFO MONITOR_ALERT [WARNING] block_time: No new block in"));
}

TEST_F(AgentTest, CountsTheReadyPeersOnceThePeerTableIsHandedOver) {
    auto agent = make();
    node::network::PeerManager peers("talyx-dev-1");
    run_async([&]() -> awaitable<void> {
        for (std::uint8_t subnet = 1; subnet <= 3; ++subnet) {
            // Just the first peer is added as outbound, which gives the one outbound and two
            // inbound peers expected below.
            co_await node::network::testing::add_ready_peer(peers, subnet, subnet == 1);
        }
        // The table already holds three peers, but the agent has no source for it yet and reports
        // zero.
        EXPECT_EQ((co_await agent.run_cycle()).network_analysis.peer_count, 0u);

        agent.peer_source()->set(peers);
        auto three = co_await agent.run_cycle();
        EXPECT_EQ(three.network_analysis.peer_count, 3u);
        EXPECT_EQ(three.network_analysis.outbound_count, 1u);
        EXPECT_EQ(three.network_analysis.inbound_count, 2u);
        EXPECT_FALSE(three.network_analysis.is_well_connected);
        EXPECT_TRUE(has_alert(three, "Low peer count: 3 peers connected"));
        // Each peer is worth 12.5 points: 3 × 12.5 = 37.5.
        EXPECT_EQ(three.health.components.peer_connectivity, 37.5);

        // Added through the test's own object after the handover and still counted below, so the
        // agent reads the live table and not a snapshot.
        co_await node::network::testing::add_ready_peer(peers, 4);
        // A second table handed over later changes nothing.
        agent.peer_source()->set(node::network::PeerManager("talyx-dev-1"));
        auto four = co_await agent.run_cycle();
        EXPECT_EQ(four.network_analysis.peer_count, 4u);
        // Four peers are enough to be well connected, yet the low-count warning continues up to
        // five.
        EXPECT_TRUE(four.network_analysis.is_well_connected);
        EXPECT_TRUE(has_alert(four, "Low peer count: 4 peers connected"));
    }());
}

}  // namespace
}  // namespace talyx::monitor
