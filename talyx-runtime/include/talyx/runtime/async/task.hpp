#pragma once

#include <expected>
#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <talyx/runtime/async/async_error.hpp>
#include <talyx/runtime/async/detail/result_slot.hpp>

namespace talyx::runtime::async {

namespace detail {

class TaskCore;

std::shared_ptr<TaskCore> start_task(const boost::asio::any_io_executor& executor,
                                     boost::asio::awaitable<void> body);
void abort_task(TaskCore& core);
void abort_all_tasks();
bool task_finished(const TaskCore& core);
boost::asio::awaitable<std::expected<void, AsyncError>> wait_for_end(
    std::shared_ptr<TaskCore> core);

}  // namespace detail

// The handle of a task started by `spawn`; move-only. Dropping it detaches the task, which keeps
// running.
template <typename T>
class TaskHandle {
  public:
    TaskHandle(TaskHandle&&) noexcept = default;
    TaskHandle& operator=(TaskHandle&&) noexcept = default;
    TaskHandle(const TaskHandle&) = delete;
    TaskHandle& operator=(const TaskHandle&) = delete;

    // Asks the task to stop: the cancellation reaches it at its next suspension point, where its
    // pending operation ends with operation_aborted and every later co_await throws the same.
    // Returns at once, waits for nothing; no effect on a task that has finished.
    void abort() const { detail::abort_task(*core_); }

    bool is_finished() const { return detail::task_finished(*core_); }

    // Waits for the task's end: its result, Cancelled after an abort, or Failed with the text and
    // location of the panic (or other exception) that ended it. The result is handed out once.
    // Cancelling this wait (aborting the waiting task) leaves the awaited task running. The handle
    // must outlive the wait.
    boost::asio::awaitable<std::expected<T, AsyncError>> join() {
        auto ended = co_await detail::wait_for_end(core_);
        if (!ended) {
            co_return std::unexpected(std::move(ended).error());
        }
        co_return detail::take_result<T>(*result_);
    }

  private:
    template <typename U>
    friend TaskHandle<U> spawn(const boost::asio::any_io_executor&, boost::asio::awaitable<U>);

    TaskHandle(std::shared_ptr<detail::TaskCore> core,
               std::shared_ptr<detail::ResultSlot<T>> result)
        : core_(std::move(core)), result_(std::move(result)) {}

    std::shared_ptr<detail::TaskCore> core_;
    std::shared_ptr<detail::ResultSlot<T>> result_;
};

// For the end of a process: asks every task that has not finished to stop, as abort() does, so
// that each unwinds and lets go of what it holds instead of staying suspended, perhaps in a lock's
// queue, when its runtime stops.
inline void abort_all_tasks() {
    detail::abort_all_tasks();
}

// Starts `body` as a task on its own strand of `executor`, so the task may run on any thread of
// the context while its own steps stay sequential. Given a strand of an io_context, the task gets
// a fresh strand of that io_context rather than sharing the given one. A panic or other exception
// that ends the task is caught and reported through the handle (an exception that is not a panic
// passes the panic hook there first); it never reaches the executor's threads.
template <typename T>
TaskHandle<T> spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> body) {
    auto result = std::make_shared<detail::ResultSlot<T>>();
    auto core = detail::start_task(executor, detail::keep_result(std::move(body), result));
    return TaskHandle<T>(std::move(core), std::move(result));
}

}  // namespace talyx::runtime::async
