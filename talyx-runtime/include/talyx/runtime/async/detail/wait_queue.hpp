#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

#include <boost/asio/awaitable.hpp>

namespace talyx::runtime::async::detail {

// A first-in-first-out queue of suspended coroutines, guarded by its owner's mutex. A waiter is
// parked with the owner's state checked under that mutex, so no wake-up can slip in between.
// Waking takes waiters off the queue into a `Woken` list, which hands each back to its own
// executor once the owner's mutex is released: when the waiter's io_context is going away, that
// hand-back destroys the waiter at once, and its destruction may need the owner's mutex. A parked
// coroutine keeps its executor's work count up, so an io_context does not run dry while a task
// waits here.
//
// A wake may hand the waiter something, such as a lock: an owner that does so gives `give_back`,
// which is called with the waiter's kind when a woken waiter is destroyed before it resumes (its
// io_context destroyed meanwhile), so that what it was handed is not held by nobody for good.
//
// A parked wait honours per-operation cancellation: the waiter leaves the queue, the wait ends
// with operation_aborted and the owner's `after_cancel` runs under its mutex, so the owner can
// admit whoever was queued behind it. A waiter that was already woken ignores the cancellation.
class WaitQueue {
    struct Waiter;

  public:
    using Kind = std::uint8_t;

    // Waiters taken off the queue; resumed when this goes, which must be after the owner's mutex
    // is released (declare it before the mutex's guard).
    class Woken {
      public:
        Woken();
        ~Woken();
        Woken(const Woken&) = delete;
        Woken& operator=(const Woken&) = delete;

      private:
        friend class WaitQueue;
        std::list<Waiter> waiters_;
    };

    explicit WaitQueue(std::mutex& owner_mutex, std::function<void(Woken&)> after_cancel = {},
                       std::function<void(Kind)> give_back = {});
    ~WaitQueue();
    WaitQueue(const WaitQueue&) = delete;
    WaitQueue& operator=(const WaitQueue&) = delete;

    // Parks the calling coroutine at the back. `held` must lock the owner's mutex; the wait
    // releases it once parked and returns with it released.
    boost::asio::awaitable<void> wait(std::unique_lock<std::mutex>& held, Kind kind = 0);

    // The rest is called with the owner's mutex held.
    bool empty() const { return waiters_.empty(); }
    Kind front_kind() const;
    void wake_front(Woken& woken);
    void wake_all(Woken& woken);

  private:
    struct CancelWait;

    template <typename Handler>
    void park(Handler handler, Kind kind);
    void cancel(std::uint64_t id);

    std::mutex& owner_mutex_;
    std::function<void(Woken&)> after_cancel_;
    std::function<void(Kind)> give_back_;
    std::list<Waiter> waiters_;
    std::uint64_t next_id_ = 0;
};

}  // namespace talyx::runtime::async::detail
