/*
 * Runs mining as one endless coroutine whose passes weigh orphans, build a template, search its
 * nonce, apply the block and announce it. A pass that fails at any step drops its candidate and
 * starts over from the orphan check. The node's lock is taken afresh for each step, reading to
 * weigh and build, writing to apply, so the chain may move on during a search and the finished
 * block can still be refused. Each search has a control of its own, cancelled when its pass ends.
 */
#include "main/mining_loop.hpp"

#include <algorithm>

#include <talyx/consensus/block_contents.hpp>
#include <talyx/consensus/mining.hpp>
#include <talyx/runtime/async/sleep.hpp>
#include <talyx/runtime/log.hpp>

#include "main/guard_observation.hpp"
#include "main/nonce_search.hpp"

namespace talyx::cli {

namespace {

using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;

// Five contending orphans let mining go on; the sixth pauses it, provided a peer is ready.
constexpr std::size_t kOrphanThreshold = 6;

// Cancels the search however the waiting task ends, an abort included.
struct CancelOnExit {
    // Shared with the search jobs, which may still be reading the flags after the mining task's
    // frame is gone.
    std::shared_ptr<SearchControl> control;
    ~CancelOnExit() { control->cancel(); }
};

// Building reads the node only.
awaitable<node::NodeResult<primitives::Block>> build_candidate(
    runtime::async::RwLock<node::Node>& node, const primitives::Hash256& account) {
    // The read lock lasts until this coroutine returns the finished template, so the search that
    // follows holds up no writer.
    auto held = co_await node.read();
    co_return held->build_block_template(account);
}

// Only orphans that could be the real chain are worth waiting for: junk at an easier target
// costs its sender little and must not hold mining up.
awaitable<std::size_t> contending_orphans(runtime::async::RwLock<node::Node>& node) {
    auto held = co_await node.read();
    auto count = held->contending_orphan_count();
    if (!count) {
        // Mining goes on; building the candidate reports the same fault if it persists.
        TALYX_WARN("talyx_node", "Could not weigh orphan blocks: {}", count.error().message());
        // Counting none means an unreadable count cannot pause mining.
        co_return 0;
    }
    co_return *count;
}

}  // namespace

awaitable<void> mining_loop(NodeHandle node, node::network::PeerManager peers,
                            runtime::async::BlockingPool& pool, MiningSettings settings) {
    TALYX_INFO("talyx_node", "{}", kSeparator);
    TALYX_INFO("talyx_node", "Mining loop started");
    TALYX_INFO("talyx_node", "{}", kSeparator);
    TALYX_INFO("talyx_node", "");
    std::int32_t mined = 0;
    Clock::duration paused_in_a_row{};
    while (true) {
        const std::size_t ready = co_await peers.ready_peer_count();
        const std::size_t orphans = co_await contending_orphans(*node);
        // With the defaults, twelve pauses of 5 s bring the sum to 60 s; the next check finds 60 <
        // 60 false and mines one candidate despite the orphans.
        if (orphans >= kOrphanThreshold && ready > 0 &&
            paused_in_a_row < settings.longest_orphan_wait) {
            TALYX_INFO("talyx_node",
                       "⏳ Pausing mining — {} orphan blocks pending (syncing with {} peers)",
                       orphans, ready);
            co_await runtime::async::sleep_for(settings.orphan_pause);
            // Adds the nominal pause, not measured time, so the limit amounts to a number of
            // pauses.
            paused_in_a_row += settings.orphan_pause;
            continue;
        }
        // Any pass that gets this far restores the full allowance, so lasting orphans alternate up
        // to a minute of pausing with one mining attempt.
        paused_in_a_row = {};

        // The time logged for a mined block therefore covers building, searching and applying, but
        // no orphan pause.
        const auto started = Clock::now();
        auto candidate = co_await build_candidate(*node, settings.miner_account);
        if (!candidate) {
            TALYX_ERROR("talyx_node", "Failed to build block: {}", candidate.error().message());
            co_await runtime::async::sleep_for(settings.failure_pause);
            continue;
        }
        // Height and transaction count are read here because the candidate is moved from once a
        // nonce is found.
        const std::uint32_t height = consensus::block_height(*candidate).value_or(0);
        const std::size_t transactions = candidate->transactions.size();
        TALYX_DEBUG("talyx_node", "Built block candidate:");
        TALYX_DEBUG("talyx_node", "  Height: {}", height);
        TALYX_DEBUG("talyx_node", "  Transactions: {}", transactions);
        TALYX_INFO("talyx_node", "⛏  Mining block at height {}...", height);

        // Declared inside the loop body, so every way out of the pass cancels this search, and the
        // next one starts with clear flags.
        const CancelOnExit search{std::make_shared<SearchControl>()};
        // At least one job: with none, the search would return nothing at once and the loop would
        // keep rebuilding templates without a pause.
        auto searched =
            co_await split_search(pool, std::max<std::size_t>(settings.search_threads, 1),
                                  candidate->header, search.control);
        if (!searched) {
            TALYX_WARN("talyx_node", "Nonce space exhausted — retrying with fresh block template");
            continue;
        }
        primitives::Block block = std::move(*candidate);
        // The header with the found nonce has to be in place before the hash is taken.
        block.header = *searched;
        const primitives::Hash256 hash = block.hash();

        // Carries the error text out of the locked scope, so that the failure pause below does not
        // keep the node locked.
        std::optional<std::string> refusal;
        {
            // This lock must be released before observe_mined_block, which takes the node's read
            // lock for the pool size and would otherwise wait on this very task.
            auto held = co_await node->write();
            if (auto applied = held->process_local_block(block); !applied) {
                refusal = applied.error().message();
            } else {
                ++mined;
                const std::chrono::duration<double> elapsed = Clock::now() - started;
                TALYX_INFO("talyx_node", "✓ Block mined successfully!");
                TALYX_INFO("talyx_node", "  Hash: {}", hash.prefix_hex(16));
                TALYX_INFO("talyx_node", "  Height: {}", height);
                TALYX_INFO("talyx_node", "  Transactions: {}", transactions);
                TALYX_INFO("talyx_node", "  Time: {:.2f}s", elapsed.count());
                TALYX_INFO("talyx_node", "  Total mined: {}", mined);
            }
        }
        if (refusal) {
            TALYX_ERROR("talyx_node", "Failed to process mined block: {}", *refusal);
            TALYX_ERROR("talyx_node", "");
            co_await runtime::async::sleep_for(settings.failure_pause);
            continue;
        }
        if (settings.guard) {
            co_await observe_mined_block(settings.guard, node, block, height);
        }

        if (const std::size_t listeners = co_await peers.ready_peer_count(); listeners == 0) {
            TALYX_DEBUG("talyx_node", "No peers connected, skipping broadcast");
        } else {
            TALYX_INFO("talyx_node", "📡 Broadcasting block to {} peers...", listeners);
            // Peers can come or go after the count above, so the number logged as reached is the
            // one the broadcast itself returns.
            const std::size_t reached =
                co_await peers.broadcast(node::network::message::Block{block});
            TALYX_INFO("talyx_node", "✓ Block broadcast to {} peers", reached);
        }
        TALYX_INFO("talyx_node", "");
        // Counted from the end of the pass: with the default 30 s, a block that took 40 s is
        // followed by a new pass about 70 s after its own start.
        co_await runtime::async::sleep_for(settings.interval);
    }
}

}  // namespace talyx::cli
