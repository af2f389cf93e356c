#include <atomic>
#include <memory>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <talyx/runtime/async/task.hpp>
#include <talyx/testing/async_support.hpp>

#include "p2p/message_handler.hpp"

namespace talyx::cli::p2p {
namespace {

using boost::asio::awaitable;
using node::network::SharedBudget;
using talyx::testing::run_async;
using talyx::testing::sleep_for;
using talyx::testing::wait_until;

// Starts a reader's wait for room; the flag tells when it is over.
awaitable<std::shared_ptr<std::atomic<bool>>> start_waiting(InFlightMessages& in_flight) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    runtime::async::spawn(
        co_await boost::asio::this_coro::executor,
        [](InFlightMessages& messages, std::shared_ptr<std::atomic<bool>> flag) -> awaitable<void> {
            co_await messages.wait_for_room();
            *flag = true;
        }(in_flight, done));
    co_return done;
}

// A wait that would be over by now if nothing held it.
awaitable<void> give_it_time() {
    co_await sleep_for(std::chrono::milliseconds(30));
}

TEST(InFlightMessages, APeerWaitsOnceItsBytesInFlightReachTheBoundAndGoesOnWhenOneEnds) {
    run_async([]() -> awaitable<void> {
        auto shared = std::make_shared<SharedBudget>(100'000);
        InFlightMessages in_flight(shared, 16, 3'000);
        in_flight.admit(2'000);
        co_await in_flight.wait_for_room();
        in_flight.admit(2'000);
        EXPECT_EQ(shared->used(), 4'000u);
        auto done = co_await start_waiting(in_flight);
        co_await give_it_time();
        EXPECT_FALSE(*done);
        in_flight.release(2'000);
        co_await wait_until([&] { return done->load(); });
    }());
}

TEST(InFlightMessages, APeerWaitsOnceItsMessagesInFlightReachTheBound) {
    run_async([]() -> awaitable<void> {
        InFlightMessages in_flight(std::make_shared<SharedBudget>(100'000), 2, 1'000'000);
        in_flight.admit(10);
        in_flight.admit(10);
        auto done = co_await start_waiting(in_flight);
        co_await give_it_time();
        EXPECT_FALSE(*done);
        in_flight.release(10);
        co_await wait_until([&] { return done->load(); });
    }());
}

TEST(InFlightMessages, EveryPeerWaitsWhileTheSharedBudgetIsSpentWhateverItsOwnShare) {
    run_async([]() -> awaitable<void> {
        auto shared = std::make_shared<SharedBudget>(5'000);
        InFlightMessages flooding(shared, 16, 1'000'000);
        InFlightMessages quiet(shared, 16, 1'000'000);
        flooding.admit(3'000);
        flooding.admit(3'000);
        auto quiet_done = co_await start_waiting(quiet);
        auto flooding_done = co_await start_waiting(flooding);
        co_await give_it_time();
        EXPECT_FALSE(*quiet_done);
        EXPECT_FALSE(*flooding_done);
        flooding.release(3'000);
        co_await wait_until([&] { return quiet_done->load() && flooding_done->load(); });
        EXPECT_EQ(shared->used(), 3'000u);
    }());
}

}  // namespace
}  // namespace talyx::cli::p2p
