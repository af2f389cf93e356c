#pragma once

#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include <talyx/runtime/async/raw_rw_lock.hpp>

namespace talyx::runtime::async {

template <typename T>
using MutexGuard = detail::LockGuard<T, &RawRwLock::unlock>;

// A value behind an asynchronous mutex: one holder at a time, first come first served. It is the
// exclusive side of RawRwLock, with the same cancellation and strand rules.
template <typename T>
class Mutex {
  public:
    template <typename... Args>
    explicit Mutex(Args&&... args) : value_(std::forward<Args>(args)...) {}

    boost::asio::awaitable<MutexGuard<T>> lock() {
        co_await raw_.lock();
        co_return MutexGuard<T>(raw_, value_);
    }

    // The guard when the mutex is free and nobody is queued; nothing otherwise.
    std::optional<MutexGuard<T>> try_lock() {
        if (!raw_.try_lock()) {
            return std::nullopt;
        }
        return MutexGuard<T>(raw_, value_);
    }

  private:
    RawRwLock raw_;
    T value_;
};

}  // namespace talyx::runtime::async
