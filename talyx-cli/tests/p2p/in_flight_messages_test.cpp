/*
 * Checks when a peer's reader is held back: by its own bytes in flight, by its number of messages,
 * or by a budget shared with other peers. Each waiting test fills a limit, starts one more wait in
 * a task of its own, sees that it does not finish, then releases room and sees it finish. The
 * shared budget's total shows what is charged at each step.
 */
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

// Starts a reader's wait, `wait` on `in_flight`; the flag tells when it is over.
template <typename Wait>
awaitable<std::shared_ptr<std::atomic<bool>>> start_waiting(InFlightMessages& in_flight,
                                                            Wait wait) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The lambda captures nothing: its arguments are kept in the coroutine's frame, whereas
    // captures would die with the temporary closure. The messages go in by reference and must
    // outlive the task.
    runtime::async::spawn(co_await boost::asio::this_coro::executor,
                          [](InFlightMessages& messages, Wait waiting,
                             std::shared_ptr<std::atomic<bool>> flag) -> awaitable<void> {
                              co_await waiting(messages);
                              *flag = true;
                          }(in_flight, std::move(wait), done));
    co_return done;
}

auto taking(std::size_t bytes) {
    return [bytes](InFlightMessages& messages) { return messages.take(bytes); };
}

awaitable<void> next_turn(InFlightMessages& messages) {
    co_await messages.wait_for_turn();
}

// A wait that would be over by now if nothing held it.
awaitable<void> give_it_time() {
    // Too short a pause could only hide a wait that ends wrongly; it cannot make a correct one
    // fail.
    co_await sleep_for(std::chrono::milliseconds(30));
}

TEST(InFlightMessages, AMessageWaitsUntilItFitsItsPeersBytesAndGoesOnWhenOneEnds) {
    run_async([]() -> awaitable<void> {
        auto shared = std::make_shared<SharedBudget>(100'000);
        InFlightMessages in_flight(shared, 16, 3'000);
        co_await in_flight.take(2'000);
        // 2,000 and 2,000 exceed the peer's 3,000 although the shared budget has ample room, so
        // its own limit alone holds it.
        auto done = co_await start_waiting(in_flight, taking(2'000));
        co_await give_it_time();
        EXPECT_FALSE(*done);
        // A waiting message is not charged yet. After the release the total is 2,000 again, now
        // for the second message.
        EXPECT_EQ(shared->used(), 2'000u);
        in_flight.release(2'000);
        co_await wait_until([&] { return done->load(); });
        EXPECT_EQ(shared->used(), 2'000u);
    }());
}

TEST(InFlightMessages, APeerWaitsForItsTurnOnceItsMessagesInFlightReachTheBound) {
    run_async([]() -> awaitable<void> {
        // Both byte limits are far above the 20 bytes taken, which leaves the bound of two
        // messages as the only cause of a wait.
        InFlightMessages in_flight(std::make_shared<SharedBudget>(100'000), 2, 1'000'000);
        co_await in_flight.take(10);
        co_await in_flight.take(10);
        auto done = co_await start_waiting(in_flight, next_turn);
        co_await give_it_time();
        EXPECT_FALSE(*done);
        in_flight.release(10);
        co_await wait_until([&] { return done->load(); });
    }());
}

// The shared budget is never passed, however many peers take at once.
TEST(InFlightMessages, EveryPeerWaitsWhileTheSharedBudgetLacksRoomWhateverItsOwnShare) {
    run_async([]() -> awaitable<void> {
        auto shared = std::make_shared<SharedBudget>(5'000);
        InFlightMessages flooding(shared, 16, 1'000'000);
        InFlightMessages quiet(shared, 16, 1'000'000);
        co_await flooding.take(3'000);
        co_await flooding.take(2'000);
        auto quiet_done = co_await start_waiting(quiet, taking(1'000));
        auto flooding_done = co_await start_waiting(flooding, taking(3'000));
        co_await give_it_time();
        EXPECT_FALSE(*quiet_done);
        EXPECT_FALSE(*flooding_done);
        // This leaves 3,000 of 5,000 in use: 1,000 more fits, but 3,000 more would make 6,000,
        // whichever waiter is tried first.
        flooding.release(2'000);
        co_await wait_until([&] { return quiet_done->load(); });
        EXPECT_FALSE(*flooding_done);
        EXPECT_EQ(shared->used(), 4'000u);
        // The total falls from 4,000 to 1,000, so the waiting 3,000 now fits and brings it back to
        // 4,000.
        flooding.release(3'000);
        co_await wait_until([&] { return flooding_done->load(); });
        EXPECT_EQ(shared->used(), 4'000u);
    }());
}

// A message's room goes back once its last holder lets go, and only then.
TEST(InFlightRoom, GivesItsRoomBackWhenItsHolderIsDone) {
    run_async([]() -> awaitable<void> {
        auto shared = std::make_shared<SharedBudget>(100'000);
        auto in_flight = std::make_shared<InFlightMessages>(shared, 16, 1'000'000);
        {
            InFlightRoom room = co_await take_room(in_flight, 700);
            InFlightRoom handed = std::move(room);
            EXPECT_EQ(shared->used(), 700u);
            // The new room is taken before the assignment gives the old 700 back, so 1,000 is
            // charged for a moment and 300 remains. The moved-from room must give nothing back.
            handed = co_await take_room(in_flight, 300);
            EXPECT_EQ(shared->used(), 300u);
        }
        EXPECT_EQ(shared->used(), 0u);
    }());
}

}  // namespace
}  // namespace talyx::cli::p2p
