/*
 * Runs Watchdog::check() against a devnet node, a peer table and a fake clock, and judges it by
 * the captured log. The helper `checks` moves the clock one minute before every check, so a number
 * of checks equals a number of minutes. The watchdog keeps state between checks, which is why each
 * test makes one and uses it throughout. The bodies are coroutines and use EXPECT_ macros only,
 * since ASSERT_ ones contain a plain return.
 */
#include <atomic>
#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <talyx/node/watchdog.hpp>
#include <talyx/testing/fake_clock.hpp>
#include <talyx/testing/log_capture.hpp>
#include <talyx/testing/node_fixture.hpp>
#include <talyx/testing/ready_peers.hpp>
#include <talyx/testing/temp_dir.hpp>

namespace talyx::node::watchdog {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using talyx::testing::LogCapture;
using talyx::testing::run_async;
using ::testing::HasSubstr;
using ::testing::Not;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Moves on by one character after a match, so overlapping matches count as well.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A devnet node behind its lock, a peer table, a clock that moves a minute per check and a
// heartbeat counter of its own.
class WatchdogTest : public ::testing::Test {
  protected:
    WatchdogTest() {
        NodeConfig config;
        config.data_dir = dir_.path();
        config.network = primitives::NetworkKind::devnet;
        // value() throws if the node cannot be opened, which fails the test before its body
        // starts.
        node_ = std::make_shared<runtime::async::RwLock<Node>>(Node::open(config).value());
    }

    // Checks `count` times, a minute apart as the task does.
    awaitable<void> checks(Watchdog& watchdog, int count) {
        for (int i = 0; i < count; ++i) {
            clock_.advance(1min);
            co_await watchdog.check();
        }
    }

    void extend_chain() {
        // The write lock is held by `held` and released on return. It must not last into the next
        // check, which would then get no height.
        auto held = node_->try_write();
        ASSERT_TRUE(held.has_value());
        auto& node = **held;
        const auto& chain = node.chain_state();
        auto block = node::testing::mined_block(*chain.best_block_hash(), *chain.best_height() + 1,
                                                Hash256{{7}});
        ASSERT_TRUE(node.process_block(block, std::nullopt));
    }

    Watchdog make() { return Watchdog(node_, peers_, clock_.source(), heartbeats_); }

    // Members are destroyed in reverse order, so `node_` lets go of the node before the directory
    // it was opened on goes away.
    talyx::testing::TempDir dir_;
    NodeHandle node_;
    network::PeerManager peers_{"talyx-dev-1"};
    node::testing::FakeClock clock_;
    std::atomic<std::uint64_t> heartbeats_{0};
};

TEST_F(WatchdogTest, AStalledChainIsReportedOnceUntilItAdvancesAgain) {
    LogCapture log;
    run_async([&]() -> awaitable<void> {
        auto watchdog = make();
        co_await checks(watchdog, 1);  // the baseline, height 0
        // Check 1 sets the baseline, so these bring the stall to 29 minutes, one short of the
        // report.
        co_await checks(watchdog, 29);
        EXPECT_THAT(log.text(), Not(HasSubstr("CHAIN STALL")));
        co_await checks(watchdog, 1);
        EXPECT_THAT(log.text(),
                    HasSubstr("[watchdog] CHAIN STALL detected — tip has not advanced for 30m "
                              "(stuck at height 0). Check peer connectivity."));
        co_await checks(watchdog, 40);
        EXPECT_EQ(count_of(log.text(), "CHAIN STALL"), 1u);

        extend_chain();
        // The first of these sees height 1 and restarts the count, so 30 checks again reach only
        // 29 minutes.
        co_await checks(watchdog, 30);
        EXPECT_EQ(count_of(log.text(), "CHAIN STALL"), 1u);
        co_await checks(watchdog, 1);
        EXPECT_EQ(count_of(log.text(), "CHAIN STALL"), 2u);
        EXPECT_THAT(log.text(), HasSubstr("for 30m (stuck at height 1)"));
    }());
}

TEST_F(WatchdogTest, IsolationIsLoggedAtTheFirstAndEveryFifthCheckAndItsEndOnce) {
    LogCapture log;
    run_async([&]() -> awaitable<void> {
        auto watchdog = make();
        co_await checks(watchdog, 12);
        const auto isolated = log.text();
        // Twelve checks without a peer log at ticks 1, 5 and 10.
        EXPECT_EQ(count_of(isolated, "ISOLATED"), 3u);
        for (auto tick : {1, 5, 10}) {
            EXPECT_THAT(isolated, HasSubstr("[watchdog] ISOLATED — 0 connected peers (tick #" +
                                            std::to_string(tick) + ")."));
        }
        co_await network::testing::add_ready_peer(peers_, 1);
        co_await checks(watchdog, 3);
        EXPECT_EQ(count_of(log.text(), "[watchdog] reconnected — 1 peer(s) available."), 1u);

        auto gone = co_await peers_.peer_ids();
        co_await peers_.remove_peer(gone.at(0));
        co_await checks(watchdog, 1);
        // The tick count starts afresh after a reconnection, giving a second "#1". The closing
        // bracket in the pattern keeps "#10" from matching.
        EXPECT_EQ(count_of(log.text(), "(tick #1)."), 2u);
    }());
}

TEST_F(WatchdogTest, PeersFromTheStartNeverLogAReconnection) {
    LogCapture log;
    run_async([&]() -> awaitable<void> {
        co_await network::testing::add_ready_peer(peers_, 1);
        // Made after the peer was added, so the very first check already sees it. A reconnection
        // is reported only after an isolated check.
        auto watchdog = make();
        co_await checks(watchdog, 6);
    }());
    EXPECT_THAT(log.text(), Not(HasSubstr("reconnected")));
    EXPECT_THAT(log.text(), Not(HasSubstr("ISOLATED")));
}

TEST_F(WatchdogTest, HeartbeatsAtChecksOneElevenAndTwentyOne) {
    LogCapture log;
    run_async([&]() -> awaitable<void> {
        auto watchdog = make();
        co_await checks(watchdog, 25);
    }());
    const auto text = log.text();
    // Of 25 checks, numbers 1, 11 and 21 log; the next would be 31.
    EXPECT_EQ(count_of(text, "heartbeat"), 3u);
    for (auto minutes : {0, 10, 20}) {
        // Uptime reads 0 at the first check, although the clock moved a minute before it, and so
        // shows 10 at check 11.
        EXPECT_THAT(text, HasSubstr("[watchdog] heartbeat — height=Some(0) peers=0 uptime=" +
                                    std::to_string(minutes) + "min"));
    }
}

TEST_F(WatchdogTest, ABusyNodeGivesNoHeightReading) {
    LogCapture log;
    run_async([&]() -> awaitable<void> {
        auto watchdog = make();
        // Held across the check by this same coroutine. A check that waited for the lock would
        // never finish; it has to go on and report None.
        auto writer = co_await node_->write();
        co_await checks(watchdog, 1);
    }());
    EXPECT_THAT(log.text(), HasSubstr("[watchdog] heartbeat — height=None peers=0 uptime=0min"));
}

}  // namespace
}  // namespace talyx::node::watchdog
