#include <exception>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <talyx/runtime/async/detail/wait_queue.hpp>
#include <talyx/runtime/async/task.hpp>
#include <talyx/runtime/panic.hpp>

namespace talyx::runtime::async::detail {

class TaskCore;

namespace {

// Every task that exists, for abort_all_tasks.
struct LiveTasks {
    std::mutex mutex;
    std::unordered_map<const TaskCore*, std::weak_ptr<TaskCore>> cores;
};

LiveTasks& live_tasks() {
    static LiveTasks tasks;
    return tasks;
}

}  // namespace

class TaskCore : public std::enable_shared_from_this<TaskCore> {
  public:
    explicit TaskCore(boost::asio::any_io_executor strand) : strand_(std::move(strand)) {}
    ~TaskCore() {
        auto& live = live_tasks();
        std::lock_guard held(live.mutex);
        live.cores.erase(this);
    }

    void start(boost::asio::awaitable<void> body) {
        {
            auto& live = live_tasks();
            std::lock_guard held(live.mutex);
            live.cores.emplace(this, weak_from_this());
        }
        boost::asio::co_spawn(
            strand_, run(shared_from_this(), std::move(body)),
            boost::asio::bind_cancellation_slot(signal_.slot(), Completion{shared_from_this()}));
    }

    void abort() {
        {
            std::lock_guard held(mutex_);
            if (outcome_ || abort_requested_) {
                return;
            }
            abort_requested_ = true;
        }
        // The signal is not thread-safe; the task's own strand serialises it with the task.
        boost::asio::post(strand_, [self = shared_from_this()] {
            self->signal_.emit(boost::asio::cancellation_type::terminal);
        });
    }

    bool finished() const {
        std::lock_guard held(mutex_);
        return outcome_.has_value();
    }

    boost::asio::awaitable<std::expected<void, AsyncError>> wait_for_end() {
        std::unique_lock held(mutex_);
        while (!outcome_) {
            co_await ended_.wait(held);
            held.lock();
        }
        co_return *outcome_;
    }

  private:
    // The task ends as soon as its body does. co_spawn would run its completion only after one
    // more trip through the executor's queue when the body never suspended, and on a busy thread
    // pool that trip waits behind every job queued meanwhile, with the result held.
    static boost::asio::awaitable<void> run(std::shared_ptr<TaskCore> self,
                                            boost::asio::awaitable<void> body) {
        std::optional<AsyncError> error;
        try {
            co_await std::move(body);
        } catch (...) {
            error = self->describe(std::current_exception());
        }
        self->end(std::move(error));
    }

    // One destroyed unfinished, as when its io_context is destroyed with the task suspended, ends
    // as cancelled: its joiners are not left waiting for good, holding whatever they hold.
    class Completion {
      public:
        explicit Completion(std::shared_ptr<TaskCore> core) : core_(std::move(core)) {}
        Completion(Completion&&) noexcept = default;
        Completion& operator=(Completion&&) = delete;
        ~Completion() {
            if (core_) {
                core_->end(async_error::Cancelled{});
            }
        }

        void operator()(const std::exception_ptr&) { core_.reset(); }

      private:
        std::shared_ptr<TaskCore> core_;
    };

    // The first end counts: a body that ended leaves nothing for its completion to report.
    void end(std::optional<AsyncError> error) {
        WaitQueue::Woken woken;
        std::lock_guard held(mutex_);
        if (outcome_) {
            return;
        }
        if (!error) {
            outcome_.emplace();
        } else {
            outcome_.emplace(std::unexpected(std::move(*error)));
        }
        ended_.wake_all(woken);
    }

    // After an abort, whatever ended the task was the cancellation, whichever form it took on the
    // way out (operation_aborted, or several of them from a group of operations). Anything else
    // is a panic; the hook runs outside the lock.
    AsyncError describe(std::exception_ptr failure) const {
        {
            std::lock_guard held(mutex_);
            if (abort_requested_) {
                return async_error::Cancelled{};
            }
        }
        auto report = report_escaped(std::move(failure));
        return async_error::Failed{std::move(report.message), std::move(report.location)};
    }

    boost::asio::any_io_executor strand_;
    boost::asio::cancellation_signal signal_;
    mutable std::mutex mutex_;
    WaitQueue ended_{mutex_};
    std::optional<std::expected<void, AsyncError>> outcome_;
    bool abort_requested_ = false;
};

namespace {

boost::asio::any_io_executor own_strand(const boost::asio::any_io_executor& executor) {
    using IoStrand = boost::asio::strand<boost::asio::io_context::executor_type>;
    if (const auto* strand = executor.target<IoStrand>()) {
        return boost::asio::make_strand(strand->get_inner_executor());
    }
    return boost::asio::make_strand(executor);
}

}  // namespace

std::shared_ptr<TaskCore> start_task(const boost::asio::any_io_executor& executor,
                                     boost::asio::awaitable<void> body) {
    auto core = std::make_shared<TaskCore>(own_strand(executor));
    core->start(std::move(body));
    return core;
}

void abort_task(TaskCore& core) {
    core.abort();
}

void abort_all_tasks() {
    std::vector<std::shared_ptr<TaskCore>> cores;
    {
        auto& live = live_tasks();
        std::lock_guard held(live.mutex);
        for (const auto& [key, core] : live.cores) {
            if (auto alive = core.lock()) {
                cores.push_back(std::move(alive));
            }
        }
    }
    for (const auto& core : cores) {
        core->abort();
    }
}

bool task_finished(const TaskCore& core) {
    return core.finished();
}

boost::asio::awaitable<std::expected<void, AsyncError>> wait_for_end(
    std::shared_ptr<TaskCore> core) {
    co_return co_await core->wait_for_end();
}

}  // namespace talyx::runtime::async::detail
