#include <algorithm>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <talyx/runtime/async/detail/wait_queue.hpp>

namespace talyx::runtime::async::detail {

namespace {

using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

}  // namespace

struct WaitQueue::Waiter {
    std::uint64_t id;
    Kind kind;
    Handler handler;
    // The handler's executor with outstanding work counted while the waiter is parked.
    boost::asio::any_io_executor work;

    void complete(boost::system::error_code error) && {
        boost::asio::post(
            work, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
    }
};

struct WaitQueue::CancelWait {
    WaitQueue* queue;
    std::uint64_t id;

    void operator()(boost::asio::cancellation_type_t type) const {
        if (type != boost::asio::cancellation_type::none) {
            queue->cancel(id);
        }
    }
};

WaitQueue::WaitQueue(std::mutex& owner_mutex, std::function<void()> after_cancel)
    : owner_mutex_(owner_mutex), after_cancel_(std::move(after_cancel)) {}

WaitQueue::~WaitQueue() = default;

boost::asio::awaitable<void> WaitQueue::wait(std::unique_lock<std::mutex>& held, Kind kind) {
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                         void(boost::system::error_code)>(
        [this, &held, kind](auto handler) {
            park(std::move(handler), kind);
            held.unlock();
        },
        boost::asio::use_awaitable);
}

template <typename Handler>
void WaitQueue::park(Handler handler, Kind kind) {
    std::uint64_t id = next_id_++;
    auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                    boost::asio::execution::outstanding_work.tracked);
    Waiter& waiter = waiters_.emplace_back(id, kind, std::move(handler), std::move(work));
    // The type-erased handler puts its own relay into the original slot: listen on its slot.
    auto slot = boost::asio::get_associated_cancellation_slot(waiter.handler);
    if (slot.is_connected()) {
        slot.template emplace<CancelWait>(this, id);
    }
}

WaitQueue::Kind WaitQueue::front_kind() const {
    return waiters_.front().kind;
}

void WaitQueue::wake_front() {
    Waiter front = std::move(waiters_.front());
    waiters_.pop_front();
    std::move(front).complete({});
}

void WaitQueue::wake_all() {
    while (!waiters_.empty()) {
        wake_front();
    }
}

void WaitQueue::cancel(std::uint64_t id) {
    std::lock_guard held(owner_mutex_);
    auto found = std::ranges::find(waiters_, id, &Waiter::id);
    if (found == waiters_.end()) {
        return;
    }
    Waiter cancelled = std::move(*found);
    waiters_.erase(found);
    std::move(cancelled).complete(boost::asio::error::operation_aborted);
    if (after_cancel_) {
        after_cancel_();
    }
}

}  // namespace talyx::runtime::async::detail
