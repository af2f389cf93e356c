/*
 * Runs work on a fixed number of threads of its own, reached through the executor it hands out.
 */
#include <boost/asio/thread_pool.hpp>

#include <talyx/runtime/async/blocking_pool.hpp>

namespace talyx::runtime::async {

struct BlockingPool::Threads {
    explicit Threads(std::size_t count) : pool(count) {}
    boost::asio::thread_pool pool;
};

BlockingPool::BlockingPool(std::size_t threads) : threads_(std::make_unique<Threads>(threads)) {}

BlockingPool::~BlockingPool() {
    // Drops work still queued, so that join waits only for what is already running.
    threads_->pool.stop();
    threads_->pool.join();
}

boost::asio::any_io_executor BlockingPool::executor() {
    return threads_->pool.get_executor();
}

}  // namespace talyx::runtime::async
