/*
 * Checks how a spawned task can end (result, exception, abort, destruction of its io_context) and
 * what its joiner and its locals see of it. All but the last test run a coroutine lambda through
 * run_async, spawn tasks on its executor, and then join them or wait for a flag they set. The
 * flags are atomics declared outside the coroutine, so they can still be read after run_async has
 * returned and the task frames are gone.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <talyx/runtime/async/broadcast.hpp>
#include <talyx/runtime/async/rw_lock.hpp>
#include <talyx/runtime/async/task.hpp>

#include "async_test_support.hpp"

namespace talyx::runtime::async {
namespace {

using boost::asio::awaitable;
using testing::run_async;
using namespace std::chrono_literals;

const AsyncError kCancelled = async_error::Cancelled{};

awaitable<int> answer() {
    co_return 42;
}

// Suspends once before throwing, so the exception leaves a resumed coroutine and not its first
// run.
awaitable<std::string> fail_after_a_step() {
    co_await testing::sleep_for(1ms);
    throw std::runtime_error("disk on fire");
}

// Sets `cleaned_up` when its frame unwinds, as a guard or socket of a real task would.
struct Cleanup {
    std::atomic<bool>& cleaned_up;
    ~Cleanup() { cleaned_up = true; }
};

// The guard is built before `started` is set, so a test that has seen `started` knows that
// unwinding this frame will set `cleaned_up`. Ending normally would take twice kGuard; the tests
// end it by aborting.
awaitable<void> wait_forever(std::atomic<bool>& started, std::atomic<bool>& cleaned_up) {
    Cleanup cleanup{cleaned_up};
    started = true;
    boost::asio::steady_timer never(co_await boost::asio::this_coro::executor, testing::kGuard * 2);
    co_await never.async_wait(boost::asio::use_awaitable);
}

TEST(AsyncTask, JoinYieldsTheResult) {
    auto result = run_async([]() -> awaitable<std::expected<int, AsyncError>> {
        auto task = spawn(co_await boost::asio::this_coro::executor, answer());
        co_return co_await task.join();
    }());
    EXPECT_EQ(result, 42);
}

TEST(AsyncTask, ExceptionIsReportedAsFailureWithItsText) {
    auto result = run_async([]() -> awaitable<std::expected<std::string, AsyncError>> {
        auto task = spawn(co_await boost::asio::this_coro::executor, fail_after_a_step());
        co_return co_await task.join();
    }());
    ASSERT_FALSE(result.has_value());
    // Equality covers both fields of Failed, so the second one must be exactly "<unknown>" here,
    // while message() shows the exception's text alone.
    EXPECT_EQ(result.error(), AsyncError(async_error::Failed{"disk on fire", "<unknown>"}));
    EXPECT_EQ(result.error().message(), "task failed: disk on fire");
}

TEST(AsyncTask, AbortStopsTheTaskAtItsSuspensionPointAndUnwindsIt) {
    std::atomic<bool> started = false;
    std::atomic<bool> cleaned_up = false;
    auto result = run_async([&]() -> awaitable<std::expected<void, AsyncError>> {
        auto task =
            spawn(co_await boost::asio::this_coro::executor, wait_forever(started, cleaned_up));
        // Waiting for the flag makes sure that the body has begun and its Cleanup exists. Without
        // it the abort could come before the first step, which is the case of the next test.
        co_await testing::wait_until([&] { return started.load(); });
        EXPECT_FALSE(task.is_finished());
        task.abort();
        auto end = co_await task.join();
        EXPECT_TRUE(task.is_finished());
        co_return end;
    }());
    EXPECT_EQ(result, std::unexpected(kCancelled));
    EXPECT_TRUE(cleaned_up.load());
}

TEST(AsyncTask, AbortBeforeTheFirstStepCancelsTheTask) {
    std::atomic<bool> started = false;
    std::atomic<bool> cleaned_up = false;
    auto result = run_async([&]() -> awaitable<std::expected<void, AsyncError>> {
        auto task =
            spawn(co_await boost::asio::this_coro::executor, wait_forever(started, cleaned_up));
        // Nothing is awaited between spawn and abort. Neither flag is checked afterwards:
        // `cleaned_up` would be set only if the body had got far enough to build its Cleanup.
        task.abort();
        co_return co_await task.join();
    }());
    EXPECT_EQ(result, std::unexpected(kCancelled));
}

TEST(AsyncTask, AbortAfterTheEndChangesNothing) {
    auto result = run_async([]() -> awaitable<std::expected<int, AsyncError>> {
        auto task = spawn(co_await boost::asio::this_coro::executor, answer());
        // The task must have finished before the abort, or the outcome could be a cancellation
        // instead of 42.
        co_await testing::wait_until([&] { return task.is_finished(); });
        task.abort();
        co_return co_await task.join();
    }());
    EXPECT_EQ(result, 42);
}

// The sender is taken by value, so the coroutine frame owns one and does not depend on the
// caller's variable. The expected 1 stands for the single receiver in the test below.
awaitable<void> publish_after(BroadcastSender<int> sender, std::chrono::milliseconds delay) {
    co_await testing::sleep_for(delay);
    EXPECT_EQ(sender.send(1), 1u);
}

TEST(AsyncTask, DroppedHandleLeavesTheTaskRunning) {
    auto received = run_async([]() -> awaitable<std::expected<int, AsyncError>> {
        auto [sender, receiver] = broadcast_channel<int>(1);
        // The returned handle dies at the end of this statement, 5 ms before the task sends. If
        // that stopped the task, recv could not yield the 1.
        spawn(co_await boost::asio::this_coro::executor, publish_after(sender, 5ms));
        co_return co_await receiver.recv();
    }());
    EXPECT_EQ(received, 1);
}

// A supervisor: waits for the task it started, as the restarting supervisor will.
awaitable<void> supervise(TaskHandle<void>& supervised) {
    (void)co_await supervised.join();
}

TEST(AsyncTask, AbortingTheAwaitingTaskLeavesTheAwaitedTaskRunning) {
    std::atomic<bool> started = false;
    std::atomic<bool> cleaned_up = false;
    run_async([&]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        auto worker = spawn(executor, wait_forever(started, cleaned_up));
        // `supervise` keeps a reference to `worker`, which stays valid because `worker` lives in
        // this frame and the supervisor is joined before the frame ends.
        auto supervisor = spawn(executor, supervise(worker));
        co_await testing::wait_until([&] { return started.load(); });
        supervisor.abort();
        EXPECT_EQ(co_await supervisor.join(), std::unexpected(kCancelled));
        // The cancellation must stop at the supervisor and not travel through its pending join.
        // The worker is therefore still running and has to be aborted by its own handle.
        EXPECT_FALSE(worker.is_finished());
        worker.abort();
        EXPECT_EQ(co_await worker.join(), std::unexpected(kCancelled));
    }());
    EXPECT_TRUE(cleaned_up.load());
}

}  // namespace
// Detached tasks, one suspended in a lock's queue behind the other, all unwind: nothing is left
// holding the lock's value when the runtime stops.
TEST(AsyncTask, AbortAllTasksUnwindsDetachedTasksWhereverTheyWait) {
    auto guarded = std::make_shared<RwLock<int>>(0);
    std::atomic<bool> started = false;
    std::atomic<bool> holder_cleaned_up = false;
    std::atomic<bool> waiter_cleaned_up = false;
    run_async([&]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        // Neither lambda captures anything; the lock comes in as a shared_ptr parameter, which is
        // stored in the coroutine frame. Each task thus co-owns the lock until its frame is
        // destroyed, which is what the use count at the end measures.
        auto holder = [](std::shared_ptr<RwLock<int>> lock, std::atomic<bool>& started,
                         std::atomic<bool>& cleaned_up) -> awaitable<void> {
            auto held = co_await lock->write();
            // `held` stays alive across this wait, so the write lock is taken for as long as the
            // holder is suspended and the reader has to queue behind it.
            co_await wait_forever(started, cleaned_up);
        };
        auto waiter = [](std::shared_ptr<RwLock<int>> lock, std::atomic<bool>& queued,
                         std::atomic<bool>& cleaned_up) -> awaitable<void> {
            Cleanup cleanup{cleaned_up};
            queued = true;
            auto held = co_await lock->read();
        };
        std::atomic<bool> queued = false;
        spawn(executor, holder(guarded, started, holder_cleaned_up));
        co_await testing::wait_until([&] { return started.load(); });
        spawn(executor, waiter(guarded, queued, waiter_cleaned_up));
        co_await testing::wait_until([&] { return queued.load(); });
        // `queued` is set just before the waiter asks for the lock, so seeing it does not yet
        // prove that the waiter is parked. The pause gives it time to get there; its flag must
        // still be false because the holder has not let go.
        co_await testing::sleep_for(5ms);
        EXPECT_FALSE(waiter_cleaned_up.load());
        // This coroutine must survive the call, since it goes on to await both flags.
        abort_all_tasks();
        co_await testing::wait_until(
            [&] { return holder_cleaned_up.load() && waiter_cleaned_up.load(); });
    }());
    // Each task frame held one copy of the pointer. A count of 1 leaves only the local one, so
    // both frames are really gone.
    EXPECT_EQ(guarded.use_count(), 1);
}

// A task destroyed unfinished with its io_context ends as cancelled: its joiner is released too,
// instead of staying parked for good with what it holds.
TEST(AsyncTask, TheJoinerOfATaskDestroyedWithItsContextIsReleased) {
    // The only owning pointer is moved into the joiner's frame, so `watch` expires exactly when
    // that frame releases it.
    auto held_by_joiner = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held_by_joiner;
    {
        boost::asio::io_context context;
        auto sleeper = spawn(context.get_executor(), testing::sleep_for(1h));
        spawn(context.get_executor(),
              [](TaskHandle<void> task, std::shared_ptr<int> kept) -> awaitable<void> {
                  (void)co_await task.join();
                  ++*kept;
              }(std::move(sleeper), std::move(held_by_joiner)));
        // poll() runs what is ready and returns without waiting for the one-hour timer. Both
        // coroutines are therefore started but unfinished when the scope ends and destroys the
        // context.
        context.poll();
    }
    EXPECT_TRUE(watch.expired());
}

}  // namespace talyx::runtime::async
