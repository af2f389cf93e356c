#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

#include <boost/asio/awaitable.hpp>

namespace talyx::runtime::async::detail {

// A first-in-first-out queue of suspended coroutines, guarded by its owner's mutex. A waiter is
// parked with the owner's state checked under that mutex, so no wake-up can slip in between.
// Waking hands the coroutine back to its own executor; nothing runs inline, so the owner may
// wake while holding its mutex. A parked coroutine keeps its executor's work count up, so an
// io_context does not run dry while a task waits here.
//
// A parked wait honours per-operation cancellation: the waiter leaves the queue, the wait ends
// with operation_aborted and the owner's `after_cancel` runs under its mutex, so the owner can
// admit whoever was queued behind it. A waiter that was already woken ignores the cancellation.
class WaitQueue {
  public:
    using Kind = std::uint8_t;

    explicit WaitQueue(std::mutex& owner_mutex, std::function<void()> after_cancel = {});
    ~WaitQueue();
    WaitQueue(const WaitQueue&) = delete;
    WaitQueue& operator=(const WaitQueue&) = delete;

    // Parks the calling coroutine at the back. `held` must lock the owner's mutex; the wait
    // releases it once parked and returns with it released.
    boost::asio::awaitable<void> wait(std::unique_lock<std::mutex>& held, Kind kind = 0);

    // The rest is called with the owner's mutex held.
    bool empty() const { return waiters_.empty(); }
    Kind front_kind() const;
    void wake_front();
    void wake_all();

  private:
    struct Waiter;
    struct CancelWait;

    template <typename Handler>
    void park(Handler handler, Kind kind);
    void cancel(std::uint64_t id);

    std::mutex& owner_mutex_;
    std::function<void()> after_cancel_;
    std::list<Waiter> waiters_;
    std::uint64_t next_id_ = 0;
};

}  // namespace talyx::runtime::async::detail
