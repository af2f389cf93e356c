/*
 * Admits many readers or a single writer, suspending the coroutine rather than the thread when it
 * must wait. A reader count and a writer flag, both under one mutex, hold the state. Unlocking, a
 * cancelled wait and a wake-up that was never delivered all end in admit_waiting, which serves the
 * queue in order.
 */
#include <talyx/runtime/async/raw_rw_lock.hpp>

namespace talyx::runtime::async {

RawRwLock::RawRwLock()
    : waiting_(
          mutex_, [this](detail::WaitQueue::Woken& woken) { admit_waiting(woken); },
          [this](detail::WaitQueue::Kind kind) { kind == kWrite ? unlock() : unlock_shared(); }) {}

boost::asio::awaitable<void> RawRwLock::lock_shared() {
    std::unique_lock held(mutex_);
    if (readers_may_enter()) {
        ++readers_;
        co_return;
    }
    // The waker has already counted this reader, so nothing is incremented after resuming.
    co_await waiting_.wait(held, kRead);
}

boost::asio::awaitable<void> RawRwLock::lock() {
    std::unique_lock held(mutex_);
    if (writer_may_enter()) {
        writer_ = true;
        co_return;
    }
    co_await waiting_.wait(held, kWrite);
}

bool RawRwLock::try_lock_shared() {
    std::lock_guard held(mutex_);
    if (!readers_may_enter()) {
        return false;
    }
    ++readers_;
    return true;
}

bool RawRwLock::try_lock() {
    std::lock_guard held(mutex_);
    if (!writer_may_enter()) {
        return false;
    }
    writer_ = true;
    return true;
}

void RawRwLock::unlock_shared() {
    // Declared before the guard so that it is destroyed after it: its destructor resumes the
    // waiters, which must happen with the mutex free.
    detail::WaitQueue::Woken woken;
    std::lock_guard held(mutex_);
    --readers_;
    admit_waiting(woken);
}

void RawRwLock::unlock() {
    detail::WaitQueue::Woken woken;
    std::lock_guard held(mutex_);
    writer_ = false;
    admit_waiting(woken);
}

// The lock passes to the woken waiters here, before they resume, so nobody can overtake them.
void RawRwLock::admit_waiting(detail::WaitQueue::Woken& woken) {
    // With two readers, a writer and a third reader queued, both readers enter and the writer then
    // holds back the third.
    while (!writer_ && !waiting_.empty()) {
        if (waiting_.front_kind() == kWrite) {
            if (readers_ == 0) {
                writer_ = true;
                waiting_.wake_front(woken);
            }
            return;
        }
        ++readers_;
        waiting_.wake_front(woken);
    }
}

}  // namespace talyx::runtime::async
