#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include <talyx/runtime/async/async_error.hpp>
#include <talyx/runtime/async/detail/result_slot.hpp>

namespace talyx::runtime::async {

namespace detail {

// True when `operation` ended first; false when the deadline passed first, in which case the
// operation was cancelled and waited for. An exception from the operation is rethrown.
boost::asio::awaitable<bool> finishes_within(boost::asio::awaitable<void> operation,
                                             std::chrono::steady_clock::duration limit);

}  // namespace detail

// Awaits `operation` for at most `limit`: its result, or TimedOut after the operation was
// cancelled. A result that the cancelled operation produced anyway (a lock granted at the last
// instant) is dropped, which releases what it holds. An operation that ignores cancellation is
// waited for to its end. Exceptions from the operation pass through. Call it from a task: the
// race between operation and deadline relies on the task's strand.
template <typename T>
boost::asio::awaitable<std::expected<T, AsyncError>> with_timeout(
    boost::asio::awaitable<T> operation, std::chrono::steady_clock::duration limit) {
    auto result = std::make_shared<detail::ResultSlot<T>>();
    if (!co_await detail::finishes_within(detail::keep_result(std::move(operation), result),
                                          limit)) {
        co_return std::unexpected(async_error::TimedOut{});
    }
    co_return detail::take_result<T>(*result);
}

}  // namespace talyx::runtime::async
