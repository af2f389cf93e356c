// Two nodes in one process, each with its guard: the miner's guard sees the blocks it mines, the
// other's guard the same blocks as they arrive from the peer.

#include <fstream>

#include <gtest/gtest.h>

#include <talyx/runtime/async/sleep.hpp>
#include <talyx/testing/log_capture.hpp>

#include "live_node.hpp"
#include "main/guard_observation.hpp"
#include "main/guard_startup.hpp"
#include "main/mining_loop.hpp"
#include "p2p_test_support.hpp"

namespace talyx::cli::p2p {
namespace {

using boost::asio::awaitable;
using namespace testing;
using node::network::testing::run_async;
using node::network::testing::wait_until;

std::uint64_t blocks_seen(const guard::SharedGuard& guard) {
    auto held = guard->try_read();
    return held ? (*held)->blocks_analyzed() : 0;
}

TEST(GuardedNodes, BlocksMinedAtOneNodeAndAcceptedAtTheOtherAreCountedByBothGuards) {
    talyx::testing::LogCapture log;
    LiveNode miner;
    LiveNode follower;
    auto miner_guard = start_guard(miner.directory.path());
    auto follower_guard = start_guard(follower.directory.path());
    ASSERT_TRUE(miner_guard && follower_guard);
    runtime::async::BlockingPool pool(1);
    MiningSettings settings;
    settings.interval = std::chrono::seconds(0);
    settings.guard = miner_guard;
    std::uint32_t mined = 0;
    run_async([&]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        follower.service->set_guard(guard_hook(follower_guard, executor));
        co_await miner.start();
        co_await follower.start();
        co_await follower.connect_to(miner);
        while (co_await miner.peers.ready_peer_count() == 0) {
            co_await runtime::async::sleep_for(std::chrono::milliseconds(1));
        }
        auto mining =
            runtime::async::spawn(executor, mining_loop(miner.node, miner.peers, pool, settings));
        co_await wait_until([&] { return blocks_seen(follower_guard) >= 3; });
        mining.abort();
        (void)co_await mining.join();
        {
            auto held = co_await miner.node->read();
            mined = held->chain_state().best_height().value_or(0);
        }
        co_await wait_until([&] { return follower.tip() == miner.tip(); });
        co_await stop({&miner, &follower});
    }());
    // The miner's last block may have been applied just before the abort, unobserved.
    EXPECT_GE(blocks_seen(miner_guard), 3u);
    EXPECT_LE(blocks_seen(miner_guard), mined);
    // A block that overtook its parent waits as an orphan and joins the chain without passing
    // the service's hook.
    EXPECT_GE(blocks_seen(follower_guard), 3u);
    EXPECT_LE(blocks_seen(follower_guard), mined);
    EXPECT_NE(log.text().find("✓ TalyxMind active — ML-DSA-87 cognitive fingerprint ready"),
              std::string::npos);
}

TEST(GuardedNodes, AGuardThatCannotStartLeavesTheNodeWithoutOne) {
    talyx::testing::TempDir dir;
    std::ofstream(dir.path() / guard::kIdentityFileName) << "zz";
    talyx::testing::LogCapture log(runtime::log::Level::warn);
    EXPECT_FALSE(start_guard(dir.path()));
    EXPECT_NE(log.text().find("TalyxMind failed to initialise (invalid guard identity hex: "
                              "invalid hex digit at position 0); running without guard"),
              std::string::npos)
        << log.text();
}

}  // namespace
}  // namespace talyx::cli::p2p
