#pragma once

#include <expected>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <talyx/runtime/async/async_error.hpp>

namespace talyx::runtime::async {

// A first-in-first-out queue from any number of producers, on any threads, to one consumer task
// (a peer's outbound queue). Asio's channel is bounded: the capacity given at construction
// (at least 1) is the most values that may wait, which is the owner's bound on its queue. Values
// are stored only as they are sent. Producers use `send_now`, which never waits.
template <typename T>
using Channel =
    boost::asio::experimental::basic_concurrent_channel<boost::asio::any_io_executor,
                                                        boost::asio::experimental::channel_traits<>,
                                                        void(boost::system::error_code, T)>;

// Queues `value` without waiting: Closed once the channel is closed, Full when `capacity` values
// are already waiting.
template <typename T>
std::expected<void, AsyncError> send_now(Channel<T>& channel, T value) {
    if (channel.try_send(boost::system::error_code{}, std::move(value))) {
        return {};
    }
    if (!channel.is_open()) {
        return std::unexpected(async_error::Closed{});
    }
    return std::unexpected(async_error::Full{channel.capacity()});
}

// The next value in sending order, or Closed once the channel is closed; closing discards the
// values still queued. A cancelled wait ends with operation_aborted, as every wait does.
template <typename T>
boost::asio::awaitable<std::expected<T, AsyncError>> receive(Channel<T>& channel) {
    auto [error, value] =
        co_await channel.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (error == boost::asio::experimental::error::channel_closed) {
        co_return std::unexpected(async_error::Closed{});
    }
    if (error) {
        throw boost::system::system_error(error);
    }
    co_return std::move(value);
}

}  // namespace talyx::runtime::async
