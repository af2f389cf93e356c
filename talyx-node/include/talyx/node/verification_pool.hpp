#pragma once

// Threads for the signature checks of blocks, apart from the peers' workers and the miner, so
// that a block's checks use every core while those keep running.

#include <cstddef>
#include <functional>
#include <memory>

#include <talyx/runtime/async/blocking_pool.hpp>

namespace talyx::node {

class VerificationPool {
  public:
    // `threads` counts the calling thread, which always takes part; 0 means one per core.
    explicit VerificationPool(std::size_t threads);

    std::size_t threads() const { return threads_; }

    // Runs job(0) .. job(count - 1) on the pool and the calling thread; returns once all have
    // run. The caller works through whatever the pool has not picked up, so a busy pool slows a
    // call down but never holds it up.
    void run(std::size_t count, const std::function<void(std::size_t)>& job);
    // Runs the task once on each of at most `most` threads of the pool but the caller's, in the
    // background, and returns at once: for work the caller joins where it needs the results.
    // Without such threads it does nothing.
    void lend(std::size_t most, const std::function<void()>& task);

  private:
    std::size_t threads_;
    // Absent when the calling thread works alone.
    std::unique_ptr<runtime::async::BlockingPool> helpers_;
};

}  // namespace talyx::node
