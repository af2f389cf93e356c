#pragma once

#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include <talyx/runtime/async/raw_rw_lock.hpp>

namespace talyx::runtime::async {

template <typename T>
using ReadGuard = detail::LockGuard<const T, &RawRwLock::unlock_shared>;

template <typename T>
using WriteGuard = detail::LockGuard<T, &RawRwLock::unlock>;

// A value behind an asynchronous reader-writer lock: many readers or one writer at a time,
// writer-preferring and first come first served, with cancellable waits (RawRwLock has the
// details). The guards give access to the value and release the lock when destroyed.
//
// Never take a read lock while holding one in the same task: once a writer queues in between,
// the second read waits for the writer and the writer for the first read, which is a deadlock.
template <typename T>
class RwLock {
  public:
    template <typename... Args>
    explicit RwLock(Args&&... args) : value_(std::forward<Args>(args)...) {}

    boost::asio::awaitable<ReadGuard<T>> read() {
        co_await raw_.lock_shared();
        co_return ReadGuard<T>(raw_, value_);
    }

    boost::asio::awaitable<WriteGuard<T>> write() {
        co_await raw_.lock();
        co_return WriteGuard<T>(raw_, value_);
    }

    // The guard when the lock can be taken without waiting; nothing otherwise.
    std::optional<ReadGuard<T>> try_read() {
        if (!raw_.try_lock_shared()) {
            return std::nullopt;
        }
        return ReadGuard<T>(raw_, value_);
    }

    std::optional<WriteGuard<T>> try_write() {
        if (!raw_.try_lock()) {
            return std::nullopt;
        }
        return WriteGuard<T>(raw_, value_);
    }

  private:
    RawRwLock raw_;
    T value_;
};

}  // namespace talyx::runtime::async
