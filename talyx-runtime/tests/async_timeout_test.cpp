/*
 * Checks the three ways out of with_timeout: the operation's result, TimedOut once the deadline
 * has passed, and an exception thrown by the operation itself. Helper coroutines sleep for a
 * chosen delay and then return or throw, so the ratio of delay to limit decides which case a test
 * hits.
 */
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <talyx/runtime/async/timeout.hpp>

#include "async_test_support.hpp"

namespace talyx::runtime::async {
namespace {

using boost::asio::awaitable;
using testing::run_async;
using namespace std::chrono_literals;

awaitable<int> value_after(std::chrono::milliseconds delay, std::atomic<bool>& unwound) {
    // Its destructor runs on a normal return as well as on cancellation, so the flag says that the
    // frame's locals are gone, not why.
    struct NoteUnwind {
        std::atomic<bool>& unwound;
        ~NoteUnwind() { unwound = true; }
    } note{unwound};
    co_await testing::sleep_for(delay);
    co_return 5;
}

awaitable<void> fail_soon() {
    co_await testing::sleep_for(1ms);
    throw std::runtime_error("refused");
}

TEST(AsyncTimeout, OperationThatEndsInTimeGivesItsResult) {
    std::atomic<bool> unwound = false;
    auto result = run_async([&]() -> awaitable<std::expected<int, AsyncError>> {
        co_return co_await with_timeout(value_after(1ms, unwound), testing::kGuard);
    }());
    EXPECT_EQ(result, 5);
}

TEST(AsyncTimeout, OperationPastItsDeadlineIsCancelledAndReportsTimedOut) {
    std::atomic<bool> unwound = false;
    auto result = run_async([&]() -> awaitable<std::expected<int, AsyncError>> {
        // The delay of twice kGuard is far beyond the 5 ms limit, so only the deadline can end
        // this wait.
        auto outcome = co_await with_timeout(value_after(testing::kGuard * 2, unwound), 5ms);
        // The operation was cancelled and finished before the helper returned.
        EXPECT_TRUE(unwound.load());
        co_return outcome;
    }());
    EXPECT_EQ(result, std::unexpected(AsyncError(async_error::TimedOut{})));
    EXPECT_EQ(result.error().message(), "operation timed out");
}

TEST(AsyncTimeout, FailureOfTheOperationPassesThroughBeforeTheDeadline) {
    auto text = run_async([]() -> awaitable<std::string> {
        try {
            (void)co_await with_timeout(fail_soon(), testing::kGuard);
        } catch (const std::runtime_error& error) {
            // Only std::runtime_error is caught, so the exception has to arrive with its type
            // intact as well as its text.
            co_return error.what();
        }
        co_return "no exception";
    }());
    EXPECT_EQ(text, "refused");
}

}  // namespace
}  // namespace talyx::runtime::async
