#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <talyx/runtime/async/broadcast.hpp>
#include <talyx/runtime/async/task.hpp>
#include <talyx/runtime/async/timeout.hpp>

#include "async_test_support.hpp"

namespace talyx::runtime::async {
namespace {

using boost::asio::awaitable;
using testing::run_async;
using namespace std::chrono_literals;

// What one receiver read: values as their number, a lag as "lagged N", the end as "closed".
awaitable<std::vector<std::string>> read_all(BroadcastReceiver<int> receiver) {
    std::vector<std::string> seen;
    for (;;) {
        auto next = co_await receiver.recv();
        if (next) {
            seen.push_back(std::to_string(*next));
        } else if (auto lag = next.error().get_if<async_error::Lagged>()) {
            seen.push_back("lagged " + std::to_string(lag->skipped));
        } else {
            EXPECT_TRUE(next.error().is<async_error::Closed>());
            seen.push_back("closed");
            co_return seen;
        }
    }
}

std::vector<std::string> texts(std::initializer_list<const char*> items) {
    return {items.begin(), items.end()};
}

struct LagCase {
    std::size_t capacity;
    int sent;
    std::vector<std::string> seen;
};

// A receiver that reads only after everything was sent, and the channel closed.
TEST(AsyncBroadcast, SlowReceiverLearnsItsLagAndResumesAtTheOldestValue) {
    const std::vector<LagCase> cases = {
        {4, 3, texts({"1", "2", "3", "closed"})},
        {4, 4, texts({"1", "2", "3", "4", "closed"})},
        {4, 5, texts({"lagged 1", "2", "3", "4", "5", "closed"})},
        {4, 10, texts({"lagged 6", "7", "8", "9", "10", "closed"})},
        {1, 3, texts({"lagged 2", "3", "closed"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.capacity) + " / " + std::to_string(c.sent));
        auto seen = run_async([&]() -> awaitable<std::vector<std::string>> {
            auto [sender, receiver] = broadcast_channel<int>(c.capacity);
            for (int value = 1; value <= c.sent; ++value) {
                EXPECT_EQ(sender.send(value), 1u);
            }
            {
                auto closing = std::move(sender);
            }
            co_return co_await read_all(std::move(receiver));
        }());
        EXPECT_EQ(seen, c.seen);
    }
}

TEST(AsyncBroadcast, EveryReceiverSeesTheValuesSentAfterItSubscribedInOrder) {
    auto [early, late] =
        run_async([]() -> awaitable<std::pair<std::vector<std::string>, std::vector<std::string>>> {
            auto executor = co_await boost::asio::this_coro::executor;
            auto [sender, first] = broadcast_channel<int>(8);
            auto early_reader = spawn(executor, read_all(std::move(first)));
            EXPECT_EQ(sender.send(1), 1u);
            auto late_receiver = sender.subscribe();
            EXPECT_EQ(sender.send(2), 2u);
            auto late_reader = spawn(executor, read_all(std::move(late_receiver)));
            // Values sent while both readers may be waiting on other threads.
            for (int value = 3; value <= 6; ++value) {
                co_await testing::sleep_for(1ms);
                EXPECT_EQ(sender.send(value), 2u);
            }
            {
                auto closing = std::move(sender);
            }
            co_return std::pair{(co_await early_reader.join()).value(),
                                (co_await late_reader.join()).value()};
        }());
    EXPECT_EQ(early, texts({"1", "2", "3", "4", "5", "6", "closed"}));
    EXPECT_EQ(late, texts({"2", "3", "4", "5", "6", "closed"}));
}

TEST(AsyncBroadcast, SendWithoutReceiversReportsItAndDropsTheValue) {
    auto seen = run_async([]() -> awaitable<std::vector<std::string>> {
        auto [sender, receiver] = broadcast_channel<int>(4);
        {
            auto dropped = std::move(receiver);
        }
        EXPECT_EQ(sender.send(1), std::unexpected(AsyncError(async_error::NoReceivers{})));
        auto subscriber = sender.subscribe();
        EXPECT_EQ(sender.send(2), 1u);
        {
            auto closing = std::move(sender);
        }
        co_return co_await read_all(std::move(subscriber));
    }());
    EXPECT_EQ(seen, texts({"2", "closed"}));
}

TEST(AsyncBroadcast, ClosesOnlyWhenTheLastSenderIsGone) {
    auto seen = run_async([]() -> awaitable<std::vector<std::string>> {
        auto [sender, receiver] = broadcast_channel<int>(4);
        std::optional<BroadcastSender<int>> copy(sender);
        {
            auto first_gone = std::move(sender);
        }
        EXPECT_EQ(copy->send(1), 1u);
        copy.reset();
        co_return co_await read_all(std::move(receiver));
    }());
    EXPECT_EQ(seen, texts({"1", "closed"}));
}

TEST(AsyncBroadcast, CancelledWaitLeavesTheReceiverInPlace) {
    auto seen = run_async([]() -> awaitable<std::vector<std::string>> {
        auto [sender, receiver] = broadcast_channel<int>(4);
        auto nothing_yet = co_await with_timeout(receiver.recv(), 5ms);
        EXPECT_EQ(nothing_yet, std::unexpected(AsyncError(async_error::TimedOut{})));
        EXPECT_EQ(sender.send(1), 1u);
        {
            auto closing = std::move(sender);
        }
        co_return co_await read_all(std::move(receiver));
    }());
    EXPECT_EQ(seen, texts({"1", "closed"}));
}

}  // namespace
}  // namespace talyx::runtime::async
