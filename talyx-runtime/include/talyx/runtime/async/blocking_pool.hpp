#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <talyx/runtime/async/async_error.hpp>
#include <talyx/runtime/async/task.hpp>

namespace talyx::runtime::async {

// Threads for work that blocks or computes for long (a nonce search, file I/O), kept apart from
// the io_context's threads so that they keep serving sockets and timers meanwhile.
class BlockingPool {
  public:
    explicit BlockingPool(std::size_t threads);
    // Waits for the jobs that are running. Jobs not yet started are dropped and their waits never
    // end, so the pool goes after the io_context has stopped.
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Where run_blocking starts its jobs.
    boost::asio::any_io_executor executor();

    // The jobs given to run_blocking that have not ended, queued or running; a caller may bound
    // how many wait for a thread.
    std::size_t jobs() const { return jobs_->load(std::memory_order_relaxed); }

  private:
    template <typename F>
    friend boost::asio::awaitable<std::expected<std::invoke_result_t<F&>, AsyncError>> run_blocking(
        BlockingPool& pool, F job);

    // Counts one job until it ends or is dropped.
    class JobCount {
      public:
        explicit JobCount(std::shared_ptr<std::atomic<std::size_t>> jobs) : jobs_(std::move(jobs)) {
            jobs_->fetch_add(1, std::memory_order_relaxed);
        }
        JobCount(JobCount&&) noexcept = default;
        JobCount& operator=(JobCount&&) = delete;
        ~JobCount() {
            if (jobs_) {
                jobs_->fetch_sub(1, std::memory_order_relaxed);
            }
        }

      private:
        std::shared_ptr<std::atomic<std::size_t>> jobs_;
    };

    struct Threads;
    std::shared_ptr<std::atomic<std::size_t>> jobs_ = std::make_shared<std::atomic<std::size_t>>(0);
    std::unique_ptr<Threads> threads_;
};

namespace detail {

template <typename F, typename Count>
boost::asio::awaitable<std::invoke_result_t<F&>> as_coroutine(F job, Count) {
    co_return job();
}

}  // namespace detail

// Runs `job` on the pool and waits for its result without holding an io_context thread. An
// exception from the job comes back as Failed with its text. Cancelling the wait (aborting the
// waiting task) stops the wait only: the job runs to its end and its result is dropped.
template <typename F>
boost::asio::awaitable<std::expected<std::invoke_result_t<F&>, AsyncError>> run_blocking(
    BlockingPool& pool, F job) {
    auto handle = spawn(pool.executor(),
                        detail::as_coroutine(std::move(job), BlockingPool::JobCount(pool.jobs_)));
    co_return co_await handle.join();
}

}  // namespace talyx::runtime::async
