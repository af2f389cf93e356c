#pragma once

#include <cstddef>
#include <mutex>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include <talyx/runtime/async/detail/wait_queue.hpp>

namespace talyx::runtime::async {

// The engine behind RwLock and Mutex: a reader-writer lock for coroutines. A task that has to
// wait is suspended, never a thread, so it works across the threads of one io_context.
//
// Admission is first come, first served with writer preference: a reader enters at once only
// when no writer holds the lock and nobody is queued, so a waiting writer stops new readers.
// When the lock frees up, a queued writer enters alone; otherwise the readers at the head of the
// queue enter together, up to the next queued writer. Neither side starves.
//
// Never take a read lock while already holding one in the same task: with a writer queued in
// between, the second read waits for the writer, which waits for the first read: deadlock.
//
// A wait for the lock is cancellable (task abort, a time-out): the waiter leaves the queue and the
// wait ends with operation_aborted; the lock's state is untouched, and readers that were queued
// behind a cancelled writer are admitted if they now can be.
//
// The lock passes to a woken waiter before it resumes; a waiter destroyed before it resumes (its
// io_context destroyed meanwhile) passes it on in turn.
//
// Tasks that may be cancelled must run on a strand (as `spawn` does), like every Asio operation.
// The lock must outlive its guards and pending waits.
class RawRwLock {
  public:
    RawRwLock();
    RawRwLock(const RawRwLock&) = delete;
    RawRwLock& operator=(const RawRwLock&) = delete;

    boost::asio::awaitable<void> lock_shared();
    boost::asio::awaitable<void> lock();
    // Take the lock only if that needs no wait.
    bool try_lock_shared();
    bool try_lock();
    void unlock_shared();
    void unlock();

  private:
    enum Kind : detail::WaitQueue::Kind { kRead, kWrite };

    bool readers_may_enter() const { return !writer_ && waiting_.empty(); }
    bool writer_may_enter() const { return readers_may_enter() && readers_ == 0; }
    void admit_waiting(detail::WaitQueue::Woken& woken);

    std::mutex mutex_;
    detail::WaitQueue waiting_;
    std::size_t readers_ = 0;
    bool writer_ = false;
};

namespace detail {

// Holds one side of a RawRwLock and the value it guards; releases on destruction. Move-only.
template <typename Value, void (RawRwLock::*Release)()>
class LockGuard {
  public:
    LockGuard(RawRwLock& lock, Value& value) : lock_(&lock), value_(&value) {}
    LockGuard(LockGuard&& other) noexcept
        : lock_(std::exchange(other.lock_, nullptr)), value_(other.value_) {}
    LockGuard& operator=(LockGuard&& other) noexcept {
        if (this != &other) {
            release();
            lock_ = std::exchange(other.lock_, nullptr);
            value_ = other.value_;
        }
        return *this;
    }
    ~LockGuard() { release(); }

    Value& operator*() const { return *value_; }
    Value* operator->() const { return value_; }

  private:
    void release() {
        if (lock_ != nullptr) {
            (lock_->*Release)();
            lock_ = nullptr;
        }
    }

    RawRwLock* lock_;
    Value* value_;
};

}  // namespace detail

}  // namespace talyx::runtime::async
