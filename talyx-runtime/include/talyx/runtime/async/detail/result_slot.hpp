#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include <talyx/runtime/async/async_error.hpp>

namespace talyx::runtime::async::detail {

// Where a coroutine run on someone else's behalf leaves its result; void results leave a mark.
template <typename T>
using ResultSlot = std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>>;

template <typename T>
boost::asio::awaitable<void> keep_result(boost::asio::awaitable<T> body,
                                         std::shared_ptr<ResultSlot<T>> slot) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(body);
        slot->emplace();
    } else {
        slot->emplace(co_await std::move(body));
    }
}

// Moves the kept result out of a filled slot.
template <typename T>
std::expected<T, AsyncError> take_result(ResultSlot<T>& slot) {
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*slot);
    }
}

}  // namespace talyx::runtime::async::detail
