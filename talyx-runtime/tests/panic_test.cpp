/*
 * Checks how a failure inside a spawned task is reported on two paths: to the process-wide panic
 * hook and to whoever joins the task. The fixture swaps in a hook that records what it gets, runs
 * a coroutine body as a task, and lets the tests compare the record with the join result. The
 * previous hook is put back after each test.
 */
#include <mutex>
#include <source_location>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <talyx/runtime/async/task.hpp>
#include <talyx/runtime/panic.hpp>

#include "async_test_support.hpp"

namespace talyx::runtime {
namespace {

using async::AsyncError;
using boost::asio::awaitable;
using talyx::testing::run_async;

// Records what reaches the hook, and puts the hook that was there before back afterwards.
class PanicHookTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = take_panic_hook();
        // The hook keeps a pointer to this fixture, so it must be gone before the fixture is;
        // TearDown sees to that. The lock allows for a task that runs on a different thread from
        // the test.
        set_panic_hook([this](const PanicInfo& info) {
            std::lock_guard held(mutex_);
            seen_.push_back(info);
        });
    }
    void TearDown() override { set_panic_hook(std::move(previous_)); }

    // Returns a copy made under the lock, so a test can examine it while the hook is still
    // installed.
    std::vector<PanicInfo> seen() {
        std::lock_guard held(mutex_);
        return seen_;
    }

    // Spawns the body as a task of its own and joins it, so a failure comes back as a value. A
    // coroutine made from a lambda reads its captures through the lambda object; body is a
    // parameter here and so outlives the run.
    template <typename Body>
    std::expected<void, AsyncError> run_task(Body body) {
        return run_async([&]() -> awaitable<std::expected<void, AsyncError>> {
            auto task = async::spawn(co_await boost::asio::this_coro::executor, body());
            co_return co_await task.join();
        }());
    }

  private:
    PanicHook previous_;
    std::mutex mutex_;
    std::vector<PanicInfo> seen_;
};

TEST_F(PanicHookTest, PanicInATaskRunsTheHookAndReachesTheAwaiterWithItsLocation) {
    std::source_location raised;
    auto ended = run_task([&]() -> awaitable<void> {
        // Stored and also passed on explicitly, so the test knows the exact line and column that
        // both reports must carry.
        raised = std::source_location::current();
        panic("ledger out of balance", raised);
        // Makes the lambda a coroutine; the panic above ends it before this point.
        co_return;
    });
    const std::string where = location_text(raised);
    EXPECT_NE(where.find("panic_test.cpp:"), std::string::npos);
    EXPECT_EQ(ended, std::unexpected(
                         AsyncError(async::async_error::Failed{"ledger out of balance", where})));
    auto seen = this->seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, "ledger out of balance");
    EXPECT_EQ(location_text(seen[0].location), where);
}

TEST_F(PanicHookTest, OtherExceptionsCountAsPanicsAtAnUnknownPlace) {
    struct Case {
        std::string name;
        std::function<void()> raise;
        // Empty when the thrown value carries no text. The awaiter still gets a text then, the
        // kNonTextPanicPayload constant.
        std::optional<std::string> hook_message;
        std::string failed_text;
    };
    const std::vector<Case> cases = {
        {"std::exception", [] { throw std::runtime_error("disk on fire"); }, "disk on fire",
         "disk on fire"},
        {"not text", [] { throw 42; }, std::nullopt, std::string(kNonTextPanicPayload)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The record grows over the cases, so each one checks that it added exactly one entry.
        const auto before = seen().size();
        auto ended = run_task([&]() -> awaitable<void> {
            c.raise();
            co_return;
        });
        EXPECT_EQ(ended, std::unexpected(
                             AsyncError(async::async_error::Failed{c.failed_text, "<unknown>"})));
        auto seen = this->seen();
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back().message, c.hook_message);
        EXPECT_FALSE(seen.back().location.has_value());
    }
}

TEST_F(PanicHookTest, AnAbortedTaskIsNoPanic) {
    auto ended = run_async([]() -> awaitable<std::expected<void, AsyncError>> {
        auto task = async::spawn(co_await boost::asio::this_coro::executor,
                                 async::sleep_for(talyx::testing::kGuard * 2));
        // Aborted before the join, while the long sleep is still pending, so the task ends as
        // Cancelled and not as Failed.
        task.abort();
        co_return co_await task.join();
    }());
    EXPECT_EQ(ended, std::unexpected(AsyncError(async::async_error::Cancelled{})));
    EXPECT_TRUE(seen().empty());
}

TEST_F(PanicHookTest, TakingTheHookHandsBackTheInstalledOne) {
    auto mine = take_panic_hook();
    // Called by hand, the returned hook still records into this fixture, which shows that it is
    // the one SetUp installed.
    mine(PanicInfo{"handed back", std::nullopt});
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].message, "handed back");
    set_panic_hook(std::move(mine));
}

TEST(PanicLocation, TextIsFileLineColumnOrUnknown) {
    const auto here = std::source_location::current();
    EXPECT_EQ(location_text(here), std::string(here.file_name()) + ":" +
                                       std::to_string(here.line()) + ":" +
                                       std::to_string(here.column()));
    // Without a location the text is a fixed marker, the same one that tasks failing with ordinary
    // exceptions report.
    EXPECT_EQ(location_text(std::nullopt), "<unknown>");
}

}  // namespace
}  // namespace talyx::runtime
