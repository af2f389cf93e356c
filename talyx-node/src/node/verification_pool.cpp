/*
 * Spreads a numbered set of jobs over helper threads and the calling thread. run shares a Batch
 * with the helpers, works on it too and returns once every job is done, while lend only queues a
 * task and does not wait.
 */
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include <boost/asio/post.hpp>

#include <talyx/node/verification_pool.hpp>

namespace talyx::node {

namespace {

std::size_t resolve_threads(std::size_t threads) {
    if (threads != 0) {
        return threads;
    }
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of one.
    return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

// Shared with the helpers, which may start after the call has returned and find nothing left.
struct Batch {
    Batch(std::size_t count, const std::function<void(std::size_t)>& job)
        : count(count), job(job) {}

    // Takes jobs until none is left.
    void work() {
        // fetch_add hands each index to one thread. With count 3 the indexes 0, 1 and 2 are taken,
        // and a thread that draws 3 stops.
        for (std::size_t index = next.fetch_add(1); index < count; index = next.fetch_add(1)) {
            job(index);
            if (done.fetch_add(1) + 1 == count) {
                done.notify_all();
            }
        }
    }

    const std::size_t count;
    // Valid until `done` reaches `count`: no job is taken after that.
    const std::function<void(std::size_t)>& job;
    std::atomic<std::size_t> next = 0;
    std::atomic<std::size_t> done = 0;
};

}  // namespace

VerificationPool::VerificationPool(std::size_t threads) : threads_(resolve_threads(threads)) {
    if (threads_ > 1) {
        // One thread fewer than asked for, because the caller of run works as well.
        helpers_ = std::make_unique<runtime::async::BlockingPool>(threads_ - 1);
    }
}

void VerificationPool::run(std::size_t count, const std::function<void(std::size_t)>& job) {
    if (count == 0) {
        return;
    }
    auto batch = std::make_shared<Batch>(count, job);
    if (helpers_) {
        // With 8 threads and 3 jobs, min(7, 2) posts 2 helpers and the caller makes the third.
        std::size_t wanted = std::min(threads_ - 1, count - 1);
        for (std::size_t i = 0; i < wanted; ++i) {
            boost::asio::post(helpers_->executor(), [batch] { batch->work(); });
        }
    }
    batch->work();
    // wait returns only when done differs from the value passed, so the count is loaded again each
    // round.
    for (std::size_t done = batch->done.load(); done < count; done = batch->done.load()) {
        batch->done.wait(done);
    }
}

// Without helpers the task is not run at all, so callers cannot count on it.
void VerificationPool::lend(std::size_t most, const std::function<void()>& task) {
    if (!helpers_) {
        return;
    }
    for (std::size_t i = 0; i < std::min(threads_ - 1, most); ++i) {
        boost::asio::post(helpers_->executor(), task);
    }
}

}  // namespace talyx::node
