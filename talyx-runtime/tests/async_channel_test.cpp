#include <vector>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <talyx/runtime/async/channel.hpp>
#include <talyx/runtime/async/task.hpp>

#include "async_test_support.hpp"

namespace talyx::runtime::async {
namespace {

using boost::asio::awaitable;
using testing::run_async;

awaitable<void> produce(Channel<int>& channel, int producer, int count) {
    for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(send_now(channel, producer * 1000 + i));
        co_await testing::sleep_for(std::chrono::microseconds(100));
    }
}

// Several producers on several threads; the consumer sees each producer's values in order.
TEST(AsyncChannel, ValuesFromManyProducersArriveInEachProducersOrder) {
    constexpr int kProducers = 4;
    constexpr int kCount = 50;
    auto received = run_async([]() -> awaitable<std::vector<int>> {
        auto executor = co_await boost::asio::this_coro::executor;
        Channel<int> channel(executor, kProducers * kCount);
        std::vector<TaskHandle<void>> producers;
        producers.reserve(kProducers);
        for (int p = 0; p < kProducers; ++p) {
            producers.push_back(spawn(executor, produce(channel, p, kCount)));
        }
        std::vector<int> received;
        while (received.size() < kProducers * kCount) {
            received.push_back((co_await receive(channel)).value());
        }
        for (auto& producer : producers) {
            EXPECT_TRUE(co_await producer.join());
        }
        co_return received;
    }());
    std::vector<int> next(kProducers, 0);
    for (int value : received) {
        int producer = value / 1000;
        EXPECT_EQ(value % 1000, next[producer]++);
    }
    EXPECT_EQ(next, std::vector<int>(kProducers, kCount));
}

TEST(AsyncChannel, SendNeverWaitsAndReportsFullAndClosed) {
    run_async([]() -> awaitable<void> {
        Channel<int> channel(co_await boost::asio::this_coro::executor, 2);
        EXPECT_TRUE(send_now(channel, 1));
        EXPECT_TRUE(send_now(channel, 2));
        EXPECT_EQ(send_now(channel, 3), std::unexpected(AsyncError(async_error::Full{2})));
        EXPECT_EQ(co_await receive(channel), 1);
        EXPECT_TRUE(send_now(channel, 4));
        channel.close();
        EXPECT_EQ(send_now(channel, 5), std::unexpected(AsyncError(async_error::Closed{})));
        EXPECT_EQ(co_await receive(channel), std::unexpected(AsyncError(async_error::Closed{})));
    }());
}

}  // namespace
}  // namespace talyx::runtime::async
