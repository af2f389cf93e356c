#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <talyx/runtime/async/rw_lock.hpp>
#include <talyx/runtime/async/task.hpp>
#include <talyx/runtime/async/timeout.hpp>

#include "async_test_support.hpp"

namespace talyx::runtime::async {
namespace {

using boost::asio::awaitable;
using testing::run_async;
using testing::sleep_for;
using testing::wait_until;
using namespace std::chrono_literals;

// Events in the order the tasks saw them.
class EventLog {
  public:
    void add(std::string event) {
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

awaitable<void> read_and_log(RwLock<int>& lock, EventLog& log, std::string name) {
    auto guard = co_await lock.read();
    log.add(name);
}

awaitable<void> write_and_log(RwLock<int>& lock, EventLog& log, std::string name) {
    auto guard = co_await lock.write();
    log.add(name);
}

awaitable<void> read_until_all_inside(RwLock<int>& lock, std::atomic<int>& inside, int all) {
    auto guard = co_await lock.read();
    ++inside;
    // Returns only if every reader holds the lock at the same time.
    co_await wait_until([&] { return inside.load() == all; });
}

TEST(AsyncRwLock, ReadersHoldTheLockTogether) {
    constexpr int kReaders = 6;
    RwLock<int> lock(0);
    std::atomic<int> inside = 0;
    run_async([&]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        std::vector<TaskHandle<void>> readers;
        readers.reserve(kReaders);
        for (int i = 0; i < kReaders; ++i) {
            readers.push_back(spawn(executor, read_until_all_inside(lock, inside, kReaders)));
        }
        for (auto& reader : readers) {
            EXPECT_TRUE(co_await reader.join());
        }
    }());
    EXPECT_EQ(inside.load(), kReaders);
}

struct TryCase {
    std::string state;
    bool read_free;
    bool write_free;
};

// What an attempt that must not wait finds, by what the lock is doing.
TEST(AsyncRwLock, AttemptsWithoutWaitingFollowTheLocksState) {
    const std::vector<TryCase> cases = {
        {"free", true, true},
        {"read held", true, false},
        {"write held", false, false},
        {"read held with a writer queued", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        RwLock<int> lock(0);
        EventLog log;
        auto [read_free, write_free] = run_async([&]() -> awaitable<std::pair<bool, bool>> {
            std::optional<ReadGuard<int>> reading;
            std::optional<WriteGuard<int>> writing;
            std::optional<TaskHandle<void>> queued_writer;
            if (c.state.starts_with("read held")) {
                reading.emplace(co_await lock.read());
            }
            if (c.state == "write held") {
                writing.emplace(co_await lock.write());
            }
            if (c.state.ends_with("queued")) {
                queued_writer.emplace(spawn(co_await boost::asio::this_coro::executor,
                                            write_and_log(lock, log, "writer")));
                // The writer is queued once a new reader is turned away.
                co_await wait_until([&] { return !lock.try_read().has_value(); });
            }
            // One attempt at a time: a successful attempt holds the lock until its guard goes.
            bool may_read = lock.try_read().has_value();
            bool may_write = lock.try_write().has_value();
            reading.reset();
            writing.reset();
            if (queued_writer) {
                EXPECT_TRUE(co_await queued_writer->join());
            }
            co_return std::pair{may_read, may_write};
        }());
        EXPECT_EQ(read_free, c.read_free);
        EXPECT_EQ(write_free, c.write_free);
    }
}

TEST(AsyncRwLock, ReaderArrivingWhileWriterWaitsGoesAfterIt) {
    RwLock<int> lock(0);
    EventLog log;
    run_async([&]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        auto first_read = co_await lock.read();
        auto writer = spawn(executor, write_and_log(lock, log, "writer"));
        co_await wait_until([&] { return !lock.try_read().has_value(); });
        auto reader = spawn(executor, read_and_log(lock, log, "late reader"));
        // Gives the late reader time to get in, which a reader-preferring lock would allow.
        co_await sleep_for(20ms);
        log.add("first reader leaves");
        {
            auto released = std::move(first_read);
        }
        EXPECT_TRUE(co_await writer.join());
        EXPECT_TRUE(co_await reader.join());
    }());
    EXPECT_EQ(log.events(),
              (std::vector<std::string>{"first reader leaves", "writer", "late reader"}));
}

TEST(AsyncRwLock, AbortedWriterLetsTheReadersQueuedBehindItIn) {
    RwLock<int> lock(0);
    EventLog log;
    run_async([&]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        auto first_read = co_await lock.read();
        auto writer = spawn(executor, write_and_log(lock, log, "writer"));
        co_await wait_until([&] { return !lock.try_read().has_value(); });
        auto reader = spawn(executor, read_and_log(lock, log, "queued reader"));
        co_await sleep_for(20ms);
        writer.abort();
        auto writer_end = co_await writer.join();
        EXPECT_EQ(writer_end, std::unexpected(AsyncError(async_error::Cancelled{})));
        // The queued reader joins the first one, which still holds the lock.
        EXPECT_TRUE(co_await reader.join());
        EXPECT_TRUE(lock.try_read().has_value());
        EXPECT_FALSE(lock.try_write().has_value());
        {
            auto released = std::move(first_read);
        }
        EXPECT_TRUE(lock.try_write().has_value());
    }());
    EXPECT_EQ(log.events(), std::vector<std::string>{"queued reader"});
}

TEST(AsyncRwLock, TimedOutWaitsLeaveTheLockUsable) {
    RwLock<int> lock(0);
    run_async([&]() -> awaitable<void> {
        {
            auto writing = co_await lock.write();
            auto read_wait = co_await with_timeout(lock.read(), 10ms);
            auto write_wait = co_await with_timeout(lock.write(), 10ms);
            EXPECT_EQ(read_wait, std::unexpected(AsyncError(async_error::TimedOut{})));
            EXPECT_EQ(write_wait, std::unexpected(AsyncError(async_error::TimedOut{})));
            *writing = 7;
        }
        EXPECT_EQ(**lock.try_read(), 7);
        auto writing = co_await with_timeout(lock.write(), testing::kGuard);
        EXPECT_TRUE(writing.has_value());
    }());
}

struct Counters {
    int value = 0;
};

// Lets other tasks run while the lock is held.
awaitable<void> yield() {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                               boost::asio::use_awaitable);
}

awaitable<void> hammer(RwLock<Counters>& lock, std::atomic<int>& readers, std::atomic<int>& writers,
                       std::atomic<int>& violations, bool writes, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        if (writes) {
            auto guard = co_await lock.write();
            if (++writers != 1 || readers.load() != 0) {
                ++violations;
            }
            int seen = guard->value;
            co_await yield();
            guard->value = seen + 1;
            --writers;
        } else {
            auto guard = co_await lock.read();
            ++readers;
            co_await yield();
            if (writers.load() != 0) {
                ++violations;
            }
            --readers;
        }
    }
}

TEST(AsyncRwLock, ManyTasksOnSeveralThreadsKeepTheCountExact) {
    constexpr int kTasks = 16;
    constexpr int kRounds = 300;
    RwLock<Counters> lock;
    std::atomic<int> readers = 0;
    std::atomic<int> writers = 0;
    std::atomic<int> violations = 0;
    run_async([&]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        std::vector<TaskHandle<void>> tasks;
        tasks.reserve(kTasks);
        for (int i = 0; i < kTasks; ++i) {
            tasks.push_back(
                spawn(executor, hammer(lock, readers, writers, violations, i % 2 == 0, kRounds)));
        }
        for (auto& task : tasks) {
            EXPECT_TRUE(co_await task.join());
        }
    }());
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(lock.try_read().value()->value, kTasks / 2 * kRounds);
}

// The lock passes to a queued writer whose io_context is destroyed before the writer resumes: the
// writer passes it on, the reader queued behind it is released with the context, and the lock is
// free afterwards instead of held by nobody for good.
TEST(AsyncRwLock, AWaiterDestroyedBeforeItResumesPassesTheLockOn) {
    RwLock<int> lock(0);
    auto held_by_reader = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held_by_reader;
    {
        boost::asio::io_context context;
        auto holder = lock.try_write();
        ASSERT_TRUE(holder);
        spawn(context.get_executor(), [](RwLock<int>& lock) -> awaitable<void> {
            auto held = co_await lock.write();
            ++*held;
        }(lock));
        spawn(context.get_executor(),
              [](RwLock<int>& lock, std::shared_ptr<int> kept) -> awaitable<void> {
                  auto held = co_await lock.read();
                  *kept = *held;
              }(lock, std::move(held_by_reader)));
        context.poll();
        holder.reset();
    }
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(lock.try_write().has_value());
    EXPECT_EQ(**lock.try_read(), 0);
}

}  // namespace
}  // namespace talyx::runtime::async
