#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include <talyx/consensus/mining.hpp>
#include <talyx/primitives/block.hpp>
#include <talyx/runtime/async/blocking_pool.hpp>

namespace talyx::cli {

// Shared by the mining loop and the jobs of one search.
struct SearchControl {
    // Every job ends within its next batch of nonces.
    std::atomic<bool> stop{false};
    // The searcher gave up: nothing the jobs found is used.
    std::atomic<bool> cancelled{false};

    void cancel() {
        cancelled.store(true);
        stop.store(true);
    }
};

// Searches a nonce for the header within its share of every pass, checking `stop` before each
// batch of nonces; a find sets `stop` so that the other jobs of the search end too. Nothing once
// stopped. Runs on the blocking pool.
std::optional<primitives::BlockHeader> search_header(primitives::BlockHeader header,
                                                     consensus::NonceRange share,
                                                     std::atomic<bool>& stop);

// The search of one candidate split over `threads` jobs of the pool, each on its own share of
// the nonces (consensus::nonce_share). The first nonce found wins; nothing is returned once the
// control is cancelled, however the jobs ended, nor when a job failed and none found. The header
// returned has been checked again against its target.
boost::asio::awaitable<std::optional<primitives::BlockHeader>> split_search(
    runtime::async::BlockingPool& pool, std::size_t threads, primitives::BlockHeader header,
    std::shared_ptr<SearchControl> control);

}  // namespace talyx::cli
