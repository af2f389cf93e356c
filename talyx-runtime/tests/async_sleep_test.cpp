/*
 * Runs every() as a spawned task and counts its steps in an atomic that outlives the coroutine.
 * One test lets the steps add up, aborts the task and expects join to report the cancellation; the
 * other aborts long before the first interval is over and expects no step. The last test pins the
 * lowering of ASCII text.
 */
#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include <talyx/runtime/ascii.hpp>
#include <talyx/runtime/async/sleep.hpp>
#include <talyx/runtime/async/task.hpp>

#include "async_test_support.hpp"

namespace talyx::runtime::async {
namespace {

using boost::asio::awaitable;
using testing::run_async;
using namespace std::chrono_literals;

TEST(AsyncEvery, RunsItsStepRepeatedlyUntilAborted) {
    std::atomic<int> steps = 0;
    auto outcome = run_async([&]() -> awaitable<std::expected<void, AsyncError>> {
        auto executor = co_await boost::asio::this_coro::executor;
        auto task = spawn(executor, every(1ms, [&]() -> awaitable<void> {
                              ++steps;
                              co_return;
                          }));
        // The task has no end of its own, so the test decides when to stop. Sleeping between
        // checks suspends this coroutine and lets the stepping one run.
        while (steps < 3) {
            co_await sleep_for(1ms);
        }
        task.abort();
        co_return co_await task.join();
    }());
    EXPECT_EQ(outcome, std::unexpected(AsyncError(async_error::Cancelled{})));
    // More steps may run between the last check and the abort, so the count is only bounded from
    // below.
    EXPECT_GE(steps.load(), 3);
}

TEST(AsyncEvery, WaitsOneIntervalBeforeTheFirstStep) {
    std::atomic<int> steps = 0;
    run_async([&]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        auto task = spawn(executor, every(1h, [&]() -> awaitable<void> {
                              ++steps;
                              co_return;
                          }));
        co_await sleep_for(20ms);
        task.abort();
        (void)co_await task.join();
    }());
    EXPECT_EQ(steps.load(), 0);
}

TEST(AsciiLower, LowersAsciiLettersOnly) {
    EXPECT_EQ(ascii_lower("MiXeD-09_Z"), "mixed-09_z");
    // Bytes of other scripts pass unchanged, whatever the locale.
    EXPECT_EQ(ascii_lower("\xC3\x84\xE2\x84\xAA"), "\xC3\x84\xE2\x84\xAA");
}

}  // namespace
}  // namespace talyx::runtime::async
