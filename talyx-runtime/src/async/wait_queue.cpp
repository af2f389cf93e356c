#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <talyx/runtime/async/detail/wait_queue.hpp>

namespace talyx::runtime::async::detail {

namespace {

using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

// Resumes a woken waiter on its own executor. Destroyed without running, it hands back what the
// wake handed the waiter.
class Resume {
  public:
    Resume(Handler handler, boost::system::error_code error, WaitQueue::Kind kind,
           const std::function<void(WaitQueue::Kind)>* give_back)
        : handler_(std::move(handler)), error_(error), kind_(kind), give_back_(give_back) {}
    Resume(Resume&& other) noexcept
        : handler_(std::move(other.handler_)),
          error_(other.error_),
          kind_(other.kind_),
          give_back_(std::exchange(other.give_back_, nullptr)) {}
    Resume& operator=(Resume&&) = delete;
    ~Resume() {
        if (give_back_ != nullptr) {
            (*give_back_)(kind_);
        }
    }

    void operator()() {
        give_back_ = nullptr;
        std::move(handler_)(error_);
    }

  private:
    Handler handler_;
    boost::system::error_code error_;
    WaitQueue::Kind kind_;
    const std::function<void(WaitQueue::Kind)>* give_back_;
};

// The io_context behind a waiter's executor (itself or the one its strand runs on), as an
// executor that counts no work and shares nothing.
std::optional<boost::asio::io_context::executor_type> plain_io_executor(
    const boost::asio::any_io_executor& executor) {
    using Io = boost::asio::io_context::executor_type;
    using TrackedIo = decltype(boost::asio::prefer(
        std::declval<Io>(), boost::asio::execution::outstanding_work.tracked));
    auto untracked = [](const auto& inner) {
        return Io(boost::asio::prefer(inner, boost::asio::execution::outstanding_work.untracked));
    };
    if (const auto* strand = executor.target<boost::asio::strand<TrackedIo>>()) {
        return untracked(strand->get_inner_executor());
    }
    if (const auto* strand = executor.target<boost::asio::strand<Io>>()) {
        return strand->get_inner_executor();
    }
    if (const auto* io = executor.target<TrackedIo>()) {
        return untracked(*io);
    }
    if (const auto* io = executor.target<Io>()) {
        return *io;
    }
    if (const auto* strand = executor.target<boost::asio::strand<boost::asio::any_io_executor>>()) {
        return plain_io_executor(strand->get_inner_executor());
    }
    return std::nullopt;
}

}  // namespace

struct WaitQueue::Waiter {
    std::uint64_t id;
    Kind kind;
    Handler handler;
    // The handler's executor with outstanding work counted while the waiter is parked.
    boost::asio::any_io_executor work;
    boost::system::error_code error{};
    // Set when the wake hands the waiter something to give back if it never resumes.
    const std::function<void(Kind)>* give_back = nullptr;

    // The waker may be a thread of another pool, and the resumed waiter may let its context be
    // destroyed at once. So the waiter's executor (a strand, counting work) travels inside what is
    // queued, through the io_context's own executor, which holds nothing to release afterwards;
    // and since a post still wakes a sleeping thread of the context after queuing, the waiter
    // resumes only once the waker has let go of the context: the rest of one post.
    void resume() && {
        auto let_go = std::make_shared<std::atomic<bool>>(false);
        auto resumption = [let_go,
                           resume = Resume(std::move(handler), error, kind, give_back)]() mutable {
            let_go->wait(false, std::memory_order_acquire);
            resume();
        };
        if (auto io = plain_io_executor(work)) {
            boost::asio::post(
                *io, [target = std::move(work), resumption = std::move(resumption)]() mutable {
                    boost::asio::dispatch(target, std::move(resumption));
                });
        } else {
            auto target = std::move(work);
            boost::asio::post(target, std::move(resumption));
        }
        let_go->store(true, std::memory_order_release);
        let_go->notify_one();
    }
};

WaitQueue::Woken::Woken() = default;

WaitQueue::Woken::~Woken() {
    while (!waiters_.empty()) {
        Waiter next = std::move(waiters_.front());
        waiters_.pop_front();
        std::move(next).resume();
    }
}

struct WaitQueue::CancelWait {
    WaitQueue* queue;
    std::uint64_t id;

    void operator()(boost::asio::cancellation_type_t type) const {
        if (type != boost::asio::cancellation_type::none) {
            queue->cancel(id);
        }
    }
};

WaitQueue::WaitQueue(std::mutex& owner_mutex, std::function<void(Woken&)> after_cancel,
                     std::function<void(Kind)> give_back)
    : owner_mutex_(owner_mutex),
      after_cancel_(std::move(after_cancel)),
      give_back_(std::move(give_back)) {}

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

void WaitQueue::wake_front(Woken& woken) {
    Waiter& front = waiters_.front();
    if (give_back_) {
        front.give_back = &give_back_;
    }
    woken.waiters_.splice(woken.waiters_.end(), waiters_, waiters_.begin());
}

void WaitQueue::wake_all(Woken& woken) {
    while (!waiters_.empty()) {
        wake_front(woken);
    }
}

void WaitQueue::cancel(std::uint64_t id) {
    Woken woken;
    std::lock_guard held(owner_mutex_);
    auto found = std::ranges::find(waiters_, id, &Waiter::id);
    if (found == waiters_.end()) {
        return;
    }
    found->error = boost::asio::error::operation_aborted;
    woken.waiters_.splice(woken.waiters_.end(), waiters_, found);
    if (after_cancel_) {
        after_cancel_(woken);
    }
}

}  // namespace talyx::runtime::async::detail
