#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <talyx/runtime/async/resilient.hpp>
#include <talyx/runtime/async/sleep.hpp>
#include <talyx/runtime/async/task.hpp>
#include <talyx/runtime/panic.hpp>
#include <talyx/testing/log_capture.hpp>

#include "async_test_support.hpp"

namespace talyx::runtime::async {
namespace {

using boost::asio::awaitable;
using talyx::testing::LogCapture;
using talyx::testing::run_async;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Keeps the panic reports of these tests off standard error, and restores the hook afterwards.
class Resilient : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = take_panic_hook();
        set_panic_hook([](const PanicInfo&) {});
    }
    void TearDown() override { set_panic_hook(std::move(previous_)); }

  private:
    PanicHook previous_;
};

TEST_F(Resilient, BackoffDoublesUpToAMinuteAndIsNeverReset) {
    LogCapture log;
    std::vector<std::chrono::seconds> pauses;
    int attempts = 0;
    run_async([&]() -> awaitable<void> {
        co_await run_resilient(
            "flaky",
            [&]() -> awaitable<void> {
                if (++attempts <= 8) {
                    panic("attempt failed");
                }
                co_return;
            },
            [&](std::chrono::seconds pause) -> awaitable<void> {
                pauses.push_back(pause);
                co_return;
            });
    }());
    const std::vector<std::chrono::seconds> expected = {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s};
    EXPECT_EQ(pauses, expected);
    EXPECT_EQ(attempts, 9);
    const auto text = log.text();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_THAT(text,
                    HasSubstr("[resilient:flaky] PANIC on attempt " + std::to_string(i + 1) +
                              " — restarting in " + std::to_string(expected[i].count()) + "s"));
    }
    EXPECT_EQ(count_of(text, "task exited normally."), 1u);
}

TEST_F(Resilient, AnExceptionThatIsNoPanicAlsoRestarts) {
    LogCapture log;
    int attempts = 0;
    run_async([&]() -> awaitable<void> {
        co_await run_resilient(
            "thrower",
            [&]() -> awaitable<void> {
                if (++attempts == 1) {
                    throw std::runtime_error("socket gone");
                }
                co_return;
            },
            [](std::chrono::seconds) -> awaitable<void> { co_return; });
    }());
    EXPECT_EQ(attempts, 2);
    EXPECT_THAT(log.text(), HasSubstr("[resilient:thrower] PANIC on attempt 1 — restarting in 1s"));
}

TEST_F(Resilient, ANormalEndEndsTheSupervision) {
    LogCapture log;
    int attempts = 0;
    run_async([&]() -> awaitable<void> {
        co_await run_resilient("once", [&]() -> awaitable<void> {
            ++attempts;
            co_return;
        });
    }());
    EXPECT_EQ(attempts, 1);
    EXPECT_THAT(log.text(), HasSubstr("[resilient:once] task exited normally."));
    EXPECT_EQ(log.text().find("PANIC"), std::string::npos);
}

// Sets `stopped` when its frame unwinds.
struct Unwound {
    std::atomic<bool>& stopped;
    ~Unwound() { stopped = true; }
};

TEST_F(Resilient, AbortingTheSupervisorStopsTheRunningAttemptFirst) {
    LogCapture log;
    std::atomic<bool> running = false;
    std::atomic<bool> stopped = false;
    std::atomic<bool> returned_normally = false;
    auto ended = run_async([&]() -> awaitable<std::expected<void, AsyncError>> {
        auto supervisor =
            spawn(co_await boost::asio::this_coro::executor, [&]() -> awaitable<void> {
                co_await run_resilient("loop", [&]() -> awaitable<void> {
                    Unwound unwound{stopped};
                    running = true;
                    co_await sleep_for(talyx::testing::kGuard * 2);
                });
                returned_normally = true;
            }());
        co_await talyx::testing::wait_until([&] { return running.load(); });
        supervisor.abort();
        auto end = co_await supervisor.join();
        // The attempt unwound inside the supervisor's task, before its end was reported.
        EXPECT_TRUE(stopped.load());
        co_return end;
    }());
    EXPECT_EQ(ended, std::unexpected(AsyncError(async_error::Cancelled{})));
    EXPECT_FALSE(returned_normally.load());
    EXPECT_EQ(count_of(log.text(), "[resilient:loop] task cancelled: task was cancelled"), 1u);
}

TEST_F(Resilient, AbortingTheSupervisorEndsABackoffPauseAtOnce) {
    LogCapture log;
    std::atomic<bool> pausing = false;
    auto ended = run_async([&]() -> awaitable<std::expected<void, AsyncError>> {
        auto supervisor = spawn(co_await boost::asio::this_coro::executor,
                                run_resilient(
                                    "paused",
                                    []() -> awaitable<void> {
                                        panic("at once");
                                        co_return;
                                    },
                                    [&](std::chrono::seconds) -> awaitable<void> {
                                        pausing = true;
                                        co_await sleep_for(talyx::testing::kGuard * 2);
                                    }));
        co_await talyx::testing::wait_until([&] { return pausing.load(); });
        supervisor.abort();
        co_return co_await supervisor.join();
    }());
    EXPECT_EQ(ended, std::unexpected(AsyncError(async_error::Cancelled{})));
    EXPECT_EQ(count_of(log.text(), "[resilient:paused] task cancelled:"), 1u);
    EXPECT_EQ(count_of(log.text(), "PANIC on attempt"), 1u);
}

}  // namespace
}  // namespace talyx::runtime::async
