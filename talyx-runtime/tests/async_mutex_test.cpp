#include <chrono>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <talyx/runtime/async/mutex.hpp>
#include <talyx/runtime/async/task.hpp>

#include "async_test_support.hpp"

namespace talyx::runtime::async {
namespace {

using boost::asio::awaitable;
using testing::run_async;
using namespace std::chrono_literals;

struct Tally {
    int count = 0;
    int holders = 0;
    int overlaps = 0;
};

awaitable<void> add_many(Mutex<Tally>& mutex, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        auto tally = co_await mutex.lock();
        if (++tally->holders != 1) {
            ++tally->overlaps;
        }
        // Gives other threads a chance to break in between the read and the write.
        int seen = tally->count;
        co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                   boost::asio::use_awaitable);
        tally->count = seen + 1;
        --tally->holders;
    }
}

TEST(AsyncMutex, ManyTasksOnSeveralThreadsKeepTheCountExact) {
    constexpr int kTasks = 12;
    constexpr int kRounds = 200;
    Mutex<Tally> mutex;
    run_async([&]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        std::vector<TaskHandle<void>> tasks;
        tasks.reserve(kTasks);
        for (int i = 0; i < kTasks; ++i) {
            tasks.push_back(spawn(executor, add_many(mutex, kRounds)));
        }
        for (auto& task : tasks) {
            EXPECT_TRUE(co_await task.join());
        }
    }());
    auto tally = mutex.try_lock();
    ASSERT_TRUE(tally.has_value());
    EXPECT_EQ((*tally)->count, kTasks * kRounds);
    EXPECT_EQ((*tally)->overlaps, 0);
}

// A holder on a thread of its own hands the mutex to a task whose context is destroyed as soon as
// the task ends, while the context's idle threads sleep on its condition variable: the hand-over
// must be done with that context before the task can go on.
TEST(AsyncMutex, AHandOverFromAnotherThreadIsDoneBeforeTheWaiterGoesOn) {
    Mutex<int> mutex(0);
    for (int round = 0; round < 20; ++round) {
        auto held = mutex.try_lock();
        ASSERT_TRUE(held.has_value());
        std::jthread holder([&held] {
            // Time for the task to queue and for the context's threads to go idle.
            std::this_thread::sleep_for(2ms);
            held.reset();
        });
        run_async([&]() -> awaitable<void> { ++*co_await mutex.lock(); }());
    }
    auto count = mutex.try_lock();
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(**count, 20);
}

TEST(AsyncMutex, TryLockFailsOnlyWhileHeld) {
    Mutex<int> mutex(0);
    {
        auto held = mutex.try_lock();
        ASSERT_TRUE(held.has_value());
        EXPECT_FALSE(mutex.try_lock().has_value());
    }
    EXPECT_TRUE(mutex.try_lock().has_value());
}

}  // namespace
}  // namespace talyx::runtime::async
