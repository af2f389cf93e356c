#include "main/nonce_search.hpp"

#include <limits>
#include <pthread.h>
#include <sched.h>
#include <vector>

#include <talyx/consensus/proof_of_work.hpp>
#include <talyx/runtime/async/task.hpp>

namespace talyx::cli {

namespace {

// The search keeps every core busy; as a batch thread it yields to the runtime's threads when
// they wake, so peers and clients are still served at once. Best effort: without it the search
// only competes on equal terms.
void yield_to_interactive_threads() {
    const sched_param parameters{};
    (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &parameters);
}

struct StopOnExit {
    std::atomic<bool>& stop;
    ~StopOnExit() { stop.store(true); }
};

}  // namespace

std::optional<primitives::BlockHeader> search_header(primitives::BlockHeader header,
                                                     consensus::NonceRange share,
                                                     std::atomic<bool>& stop) {
    const auto result = consensus::resume_nonce_search(
        header, share.begin, std::numeric_limits<std::uint64_t>::max(), share, &stop);
    if (!result.found) {
        return std::nullopt;
    }
    stop.store(true, std::memory_order_relaxed);
    return header;
}

namespace {

boost::asio::awaitable<std::optional<primitives::BlockHeader>> search_job(
    primitives::BlockHeader header, consensus::NonceRange share,
    std::shared_ptr<SearchControl> control) {
    // Whichever job ends first, found or failed, ends the others.
    const StopOnExit stop_others{control->stop};
    yield_to_interactive_threads();
    co_return search_header(header, share, control->stop);
}

}  // namespace

boost::asio::awaitable<std::optional<primitives::BlockHeader>> split_search(
    runtime::async::BlockingPool& pool, std::size_t threads, primitives::BlockHeader header,
    std::shared_ptr<SearchControl> control) {
    // Started on the pool itself, so that each job ends there, also when the waiting side is
    // gone.
    std::vector<runtime::async::TaskHandle<std::optional<primitives::BlockHeader>>> jobs;
    jobs.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        jobs.push_back(runtime::async::spawn(
            pool.executor(), search_job(header, consensus::nonce_share(i, threads), control)));
    }
    std::optional<primitives::BlockHeader> winner;
    for (auto& job : jobs) {
        auto ended = co_await job.join();
        if (ended && *ended && !winner) {
            winner = **ended;
        }
    }
    if (control->cancelled.load() || !winner ||
        !consensus::check_proof_of_work(winner->hash(), winner->difficulty_target)) {
        co_return std::nullopt;
    }
    co_return winner;
}

}  // namespace talyx::cli
