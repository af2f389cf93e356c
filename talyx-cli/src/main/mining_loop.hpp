#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include <talyx/guard/shared_guard.hpp>
#include <talyx/node/network/peer_manager.hpp>
#include <talyx/primitives/block.hpp>
#include <talyx/runtime/async/blocking_pool.hpp>

#include "main/node_handle.hpp"

namespace talyx::cli {

struct MiningSettings {
    // The account every coinbase pays.
    primitives::Hash256 miner_account;
    // The wait after a pass that applied a block.
    std::chrono::seconds interval{30};
    // Shown each applied block and the pool's size after it; null without a guard.
    guard::SharedGuard guard;
    // Jobs on the blocking pool that share each candidate's nonce search, each on its own share
    // of the nonces; they run side by side on a pool with as many threads.
    std::size_t search_threads = 1;
    // Tests shorten these.
    std::chrono::steady_clock::duration orphan_pause = std::chrono::seconds(5);
    std::chrono::steady_clock::duration failure_pause = std::chrono::seconds(10);
    // Pausing for orphans never lasts longer than this in a row: a node whose orphans never
    // connect keeps mining.
    std::chrono::steady_clock::duration longest_orphan_wait = std::chrono::seconds(60);
};

// Builds a candidate, searches its nonce on the blocking pool with no lock held (split over the
// search threads), applies the block, lets the guard observe it, sends it to every ready peer and
// waits the interval; pauses while orphans at the tip's next target or harder are pending and peers
// are there to sync from. Runs until its task is aborted; a search still running then stops within
// its next batch of nonces, and its result is never applied.
boost::asio::awaitable<void> mining_loop(NodeHandle node, node::network::PeerManager peers,
                                         runtime::async::BlockingPool& pool,
                                         MiningSettings settings);

}  // namespace talyx::cli
