/*
 * Races an operation against a timer and tells whether it ended in time. The race cancels the
 * loser and still waits for it to wind down, so an operation slow to react to cancellation delays
 * the answer beyond the limit. A failure that comes before the deadline is rethrown to the caller.
 */
#include <exception>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <talyx/runtime/async/timeout.hpp>

namespace talyx::runtime::async::detail {

namespace {

// `||` waits for the deadline when its first operand fails; capturing the failure lets a failed
// operation end the race at once.
boost::asio::awaitable<void> capture_failure(boost::asio::awaitable<void> operation,
                                             std::exception_ptr& failure) {
    try {
        co_await std::move(operation);
    } catch (...) {
        failure = std::current_exception();
    }
}

}  // namespace

boost::asio::awaitable<bool> finishes_within(boost::asio::awaitable<void> operation,
                                             std::chrono::steady_clock::duration limit) {
    using boost::asio::experimental::awaitable_operators::operator||;
    std::exception_ptr failure;
    boost::asio::steady_timer deadline(co_await boost::asio::this_coro::executor, limit);
    auto first = co_await (capture_failure(std::move(operation), failure) ||
                           deadline.async_wait(boost::asio::use_awaitable));
    // Index 1 is the timer; whatever the cancelled operation threw while stopping stays in the
    // local pointer and is dropped.
    if (first.index() == 1) {
        co_return false;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return true;
}

}  // namespace talyx::runtime::async::detail
