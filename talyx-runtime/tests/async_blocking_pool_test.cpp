#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <talyx/runtime/async/blocking_pool.hpp>
#include <talyx/runtime/async/task.hpp>

#include "async_test_support.hpp"

namespace talyx::runtime::async {
namespace {

using boost::asio::awaitable;
using testing::run_async;
using namespace std::chrono_literals;

TEST(AsyncBlockingPool, JobResultAndFailureComeBackToTheAwaitingTask) {
    BlockingPool pool(2);
    auto [sum, failure] = run_async(
        [&]() -> awaitable<
                  std::pair<std::expected<int, AsyncError>, std::expected<void, AsyncError>>> {
            co_return std::pair{
                co_await run_blocking(pool, [] { return 40 + 2; }),
                co_await run_blocking(pool, [] { throw std::runtime_error("no disk"); })};
        }());
    EXPECT_EQ(sum, 42);
    EXPECT_EQ(failure, std::unexpected(AsyncError(async_error::Failed{"no disk", "<unknown>"})));
}

class EventOrder {
  public:
    void note(std::string event) {
        std::lock_guard held(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> events() const {
        std::lock_guard held(mutex_);
        return events_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

awaitable<void> fire_timer(EventOrder& order, std::promise<void>& fired) {
    co_await testing::sleep_for(5ms);
    order.note("timer fired");
    fired.set_value();
}

// With one io_context thread, the job can only end after the timer fired if the wait for the job
// left that thread free.
TEST(AsyncBlockingPool, WaitingForAJobLeavesTheIoThreadFree) {
    BlockingPool pool(1);
    std::promise<void> timer_fired;
    std::future<void> fired = timer_fired.get_future();
    EventOrder order;
    run_async(
        [&]() -> awaitable<void> {
            auto timer =
                spawn(co_await boost::asio::this_coro::executor, fire_timer(order, timer_fired));
            auto job = co_await run_blocking(pool, [&] {
                bool in_time = fired.wait_for(testing::kGuard) == std::future_status::ready;
                order.note("job done");
                return in_time;
            });
            EXPECT_EQ(job, true);
            EXPECT_TRUE(co_await timer.join());
        }(),
        1);
    EXPECT_EQ(order.events(), (std::vector<std::string>{"timer fired", "job done"}));
}

awaitable<void> wait_for_job(BlockingPool& pool, std::future<void>& release, std::atomic<bool>& ran,
                             std::atomic<bool>& started) {
    (void)co_await run_blocking(pool, [&] {
        started = true;
        release.wait();
        ran = true;
    });
}

TEST(AsyncBlockingPool, AbortDropsTheWaitButNotTheJobNorItsCount) {
    BlockingPool pool(1);
    std::promise<void> release_job;
    std::future<void> release = release_job.get_future();
    std::atomic<bool> started = false;
    std::atomic<bool> ran = false;
    run_async([&]() -> awaitable<void> {
        auto waiter = spawn(co_await boost::asio::this_coro::executor,
                            wait_for_job(pool, release, ran, started));
        co_await testing::wait_until([&] { return started.load(); });
        waiter.abort();
        EXPECT_EQ(co_await waiter.join(), std::unexpected(AsyncError(async_error::Cancelled{})));
        EXPECT_FALSE(ran.load());
        // The job still counts until it ends.
        EXPECT_EQ(pool.jobs(), 1u);
        release_job.set_value();
        co_await testing::wait_until([&] { return ran.load() && pool.jobs() == 0; });
    }());
    EXPECT_TRUE(ran.load());
}

awaitable<void> note_result(BlockingPool& pool, std::promise<void>& result_back) {
    EXPECT_EQ(co_await run_blocking(pool, [] { return 1; }), 1);
    result_back.set_value();
}

// On a pool of one thread, a job's result reaches its waiter as the job ends, not after the jobs
// queued behind it: the last of them waits for the first one's result to arrive.
TEST(AsyncBlockingPool, AResultComesBackWhileLaterJobsAreStillQueued) {
    BlockingPool pool(1);
    std::promise<void> release_blocker;
    std::future<void> release = release_blocker.get_future();
    std::promise<void> result_back;
    std::future<void> back = result_back.get_future();
    std::atomic<bool> blocker_started = false;
    run_async(
        [&]() -> awaitable<void> {
            const auto executor = co_await boost::asio::this_coro::executor;
            auto blocker = spawn(executor, run_blocking(pool, [&] {
                                     blocker_started = true;
                                     release.wait();
                                 }));
            auto first = spawn(executor, note_result(pool, result_back));
            auto last = spawn(executor, run_blocking(pool, [&] {
                                  return back.wait_for(10s) == std::future_status::ready;
                              }));
            // The one thread of this context has queued every job by the time the blocker runs.
            co_await testing::wait_until([&] { return blocker_started.load(); });
            release_blocker.set_value();
            EXPECT_TRUE(co_await first.join());
            const auto waited = co_await last.join();
            EXPECT_TRUE(waited && *waited && **waited);
            EXPECT_TRUE(co_await blocker.join());
        }(),
        1);
}

}  // namespace
}  // namespace talyx::runtime::async
