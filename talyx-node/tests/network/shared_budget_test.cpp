#include <atomic>
#include <memory>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <talyx/node/network/shared_budget.hpp>
#include <talyx/runtime/async/task.hpp>
#include <talyx/testing/async_support.hpp>

namespace talyx::node::network {
namespace {

using boost::asio::awaitable;
using talyx::testing::run_async;
using talyx::testing::sleep_for;
using talyx::testing::wait_until;

struct Taker {
    std::shared_ptr<std::atomic<bool>> done;
    runtime::async::TaskHandle<void> task;
};

awaitable<Taker> start_taking(SharedBudget& budget, std::size_t amount) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto task =
        runtime::async::spawn(co_await boost::asio::this_coro::executor,
                              [](SharedBudget& from, std::size_t wanted,
                                 std::shared_ptr<std::atomic<bool>> flag) -> awaitable<void> {
                                  co_await from.take(wanted);
                                  *flag = true;
                              }(budget, amount, done));
    // Each waiter in line before the next one starts.
    co_await sleep_for(std::chrono::milliseconds(20));
    co_return Taker{std::move(done), std::move(task)};
}

// Room given back goes to the waiters in the order they came, to each that it fits: a small
// amount passes a large one that must wait for more.
TEST(SharedBudget, GivesRoomBackToTheWaitersItFitsOldestFirst) {
    run_async([]() -> awaitable<void> {
        SharedBudget budget(10);
        co_await budget.take(6);
        co_await budget.take(4);
        auto large = co_await start_taking(budget, 8);
        auto middle = co_await start_taking(budget, 3);
        auto small = co_await start_taking(budget, 2);
        EXPECT_FALSE(*large.done || *middle.done || *small.done);

        budget.give_back(4);
        co_await wait_until([&] { return middle.done->load(); });
        EXPECT_FALSE(*large.done || *small.done);
        EXPECT_EQ(budget.used(), 9u);

        budget.give_back(6);
        co_await wait_until([&] { return small.done->load(); });
        EXPECT_FALSE(*large.done);
        budget.give_back(3);
        co_await wait_until([&] { return large.done->load(); });
        EXPECT_EQ(budget.used(), 10u);
    }());
}

// A wait given up (its task aborted) leaves the line and takes nothing.
TEST(SharedBudget, AnAbandonedWaitTakesNothing) {
    run_async([]() -> awaitable<void> {
        SharedBudget budget(10);
        auto held = co_await budget.hold(10);
        auto abandoned = co_await start_taking(budget, 5);
        auto waiting = co_await start_taking(budget, 5);
        abandoned.task.abort();
        (void)co_await abandoned.task.join();
        held = SharedBudget::Held{};
        co_await wait_until([&] { return waiting.done->load(); });
        EXPECT_FALSE(*abandoned.done);
        EXPECT_EQ(budget.used(), 5u);
    }());
}

}  // namespace
}  // namespace talyx::node::network
