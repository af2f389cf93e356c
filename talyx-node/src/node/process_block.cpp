/*
 * Takes in blocks and decides where each one goes. accept_block checks the header's work, turns
 * away duplicates, pools a block whose parent is unknown, connects one that extends the tip and
 * treats others as side branches, which choose_fork may switch to. Once a block is in,
 * process_orphans feeds its waiting children back through process_block, so a chain of blocks can
 * follow from one arrival. A failure of local storage sets retry_pending_ and holds at most one
 * block; retry_local_failures later takes up that block, the noted switch candidate and the linked
 * orphans, in this order.
 */
#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include <talyx/consensus/block_contents.hpp>
#include <talyx/consensus/block_validation.hpp>
#include <talyx/consensus/constants.hpp>
#include <talyx/node/fork_choice_log.hpp>
#include <talyx/node/genesis.hpp>
#include <talyx/node/header_work.hpp>
#include <talyx/node/node.hpp>
#include <talyx/node/record_hash.hpp>
#include <talyx/runtime/log.hpp>

#include "read_storage.hpp"

namespace talyx::node {

namespace {

using primitives::Block;

NodeError invalid_block(std::string text) {
    return consensus::ConsensusError(consensus::consensus_error::InvalidBlock{std::move(text)});
}

// This sets only the flag passed to BlockValidationContext; accept_block runs check_header_work on
// devnet as well.
bool proves_work(primitives::NetworkKind network) {
    return network != primitives::NetworkKind::devnet;
}

}  // namespace

NodeResult<void> Node::process_local_block(Block block) {
    return process_block(std::move(block), std::nullopt);
}

// Success does not mean connected: a pooled orphan or a stored side block returns it too. A local
// failure is still returned to the caller after the block is handed to hold_for_retry.
NodeResult<void> Node::process_block(Block block, std::optional<std::string> peer) {
    auto accepted = accept_block(block, std::move(peer));
    if (!accepted && is_local_failure(accepted.error())) {
        TALYX_WARN("talyx_node::node", "BLOCK_DEFERRED: kept to try again once writes work")
            .field("block_hash", block.hash().short_hex())
            .field("error", accepted.error().message());
        hold_for_retry(std::move(block));
    }
    return accepted;
}

void Node::hold_for_retry(Block block) {
    // Set even when the block itself is not kept, so that retry_local_failures still searches for
    // the best chain. The first held block stays; later ones do not replace it.
    retry_pending_ = true;
    if (held_block_) {
        return;
    }
    // A stored block is retried through the switch to its branch, if at all.
    auto stored = has_block(block.hash());
    if (stored && !*stored) {
        held_block_ = std::move(block);
    }
}

NodeResult<void> Node::retry_local_failures() {
    if (!retry_pending_) {
        return {};
    }
    // Cleared first, because process_block sets it again when a write still fails, and the check
    // at the end relies on that.
    retry_pending_ = false;
    if (auto held = std::exchange(held_block_, std::nullopt)) {
        // A block refused on its own merits is dropped and the work goes on. A local failure
        // returns early, before switch_candidate_ is taken, so the candidate waits for the next
        // call.
        if (auto processed = process_block(std::move(*held), std::nullopt);
            !processed && is_local_failure(processed.error())) {
            return processed;
        }
    }
    std::vector<Hash256> candidates;
    if (auto candidate = std::exchange(switch_candidate_, std::nullopt)) {
        candidates.push_back(*candidate);
    }
    TALYX_TRY_VOID(seek_best_chain(std::move(candidates)));
    TALYX_TRY_VOID(process_linked_orphans());
    if (!retry_pending_) {
        TALYX_INFO("talyx_node::node", "LOCAL_FAILURE_RECOVERED")
            .field("best_height", chain_state_.best_height().value_or(0));
    }
    return {};
}

// Switches to the best candidate that beats the tip, by the same rule as choose_fork. Candidates
// without stored work are left out.
NodeResult<void> Node::seek_best_chain(std::vector<Hash256> candidates) {
    std::vector<std::pair<consensus::ChainWork, Hash256>> ranked;
    for (const Hash256& candidate : candidates) {
        TALYX_TRY(auto work, read_storage(chain_state_.storage().get_chain_work(candidate)));
        if (work) {
            ranked.emplace_back(*work, candidate);
        }
    }
    // Heaviest first, the smaller hash first on a tie.
    std::ranges::sort(ranked, [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    for (const auto& [work, candidate] : ranked) {
        // Read anew each time, since a switch moves the tip. With the tip at work 100 and
        // candidates at 120 and 110, a switch to 120 makes 110 too light; if 120 proves invalid,
        // 110 is tried next.
        const Hash256 tip = chain_state_.best_block_hash().value_or(Hash256{});
        TALYX_TRY(consensus::ChainWork tip_work, stored_work(tip));
        if (work < tip_work || (work == tip_work && !(candidate < tip))) {
            continue;
        }
        TALYX_INFO("talyx_node::node", "BEST_CHAIN_SOUGHT")
            .field("candidate", candidate.short_hex())
            .field("work", work)
            .field("tip_work", tip_work);
        if (auto switched = reorganize(candidate); !switched) {
            if (is_local_failure(switched.error())) {
                return switched;
            }
            // Invalid: its failed block is remembered, and the next candidate may do.
        }
    }
    return {};
}

// Picks up orphans whose parent is stored but which are still in the pool, as when a local failure
// stopped process_orphans midway.
NodeResult<void> Node::process_linked_orphans() {
    for (const Hash256& parent : orphan_pool_.parents()) {
        TALYX_TRY(bool stored, has_block(parent));
        // An invalid orphan is dropped and the others still run; a local failure holds them.
        if (stored) {
            (void)process_orphans(parent);
        }
        if (retry_pending_) {
            break;
        }
    }
    return {};
}

NodeResult<void> Node::accept_block(Block& block, std::optional<std::string> peer) {
    Hash256 hash = block.hash();
    // Before any lookup or write, so that blocks cost their sender real work.
    TALYX_TRY_VOID(check_header_work(config_.network, block.header, hash));
    TALYX_TRY(bool stored, has_block(hash));
    if (stored) {
        TALYX_TRY(bool retry, replaces_failed_copy(block, hash));
        if (!retry) {
            return std::unexpected(node_error::AlreadyStored{});
        }
    }
    const Hash256& parent = block.header.prev_block_hash;
    // A zero parent marks a genesis block, which may go on only while none is stored.
    if (parent == Hash256{}) {
        TALYX_TRY(auto genesis, read_storage(chain_state_.storage().get_genesis_hash()));
        if (genesis) {
            return std::unexpected(invalid_block("a genesis block is already stored"));
        }
    } else {
        TALYX_TRY(bool parent_stored, has_block(parent));
        if (!parent_stored) {
            return pool_orphan(std::move(block), hash, std::move(peer));
        }
    }
    // Without a tip the zero hash stands in, so a first genesis block takes this path too.
    if (parent == chain_state_.best_block_hash().value_or(Hash256{})) {
        TALYX_TRY_VOID(connect_block(block));
        // Announced only once connected, and before its orphans are processed, so the hook hears
        // of a parent before its children.
        announce_block(block);
        return process_orphans(hash);
    }
    return accept_side_block(block, hash);
}

// failed_blocks_ keeps the record hash of the copy that failed. The same record again counts as
// already stored; a different record under the same block hash clears the entry and is tried.
NodeResult<bool> Node::replaces_failed_copy(const Block& block, const Hash256& hash) {
    auto failed = failed_blocks_.find(hash);
    if (failed == failed_blocks_.end() || failed->second == record_hash(block)) {
        return false;
    }
    failed_blocks_.erase(failed);
    return true;
}

NodeResult<void> Node::pool_orphan(Block block, const Hash256& hash,
                                   std::optional<std::string> peer) {
    // An add can succeed without making the pool larger; comparing sizes keeps such a call out of
    // the log.
    std::size_t before = orphan_pool_.size();
    std::string peer_text = peer.value_or("none");
    if (auto added = orphan_pool_.add(std::move(block), std::move(peer)); !added) {
        return std::unexpected(added.error());
    }
    if (orphan_pool_.size() > before) {
        TALYX_DEBUG("talyx_node::node", "ORPHAN_ADDED")
            .field("block_hash", hash.short_hex())
            .field("peer", peer_text)
            .field("orphan_count", orphan_pool_.size());
    }
    return {};
}

// Runs for a block whose parent is stored but is not the tip. Nothing is written until the checks
// have passed, and the limits on fork count and depth come before the full validation.
NodeResult<void> Node::accept_side_block(const Block& block, const Hash256& hash) {
    const Hash256& parent = block.header.prev_block_hash;
    TALYX_TRY(std::uint32_t parent_height, block_height(parent));
    // Adding 1 to the largest height would wrap to 0.
    if (parent_height == std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(block_not_found("height overflow"));
    }
    std::uint32_t height = parent_height + 1;
    // find() rather than operator[], which would add a zero entry for the height even if the block
    // is then refused.
    if (auto forks = fork_counts_.find(height);
        forks != fork_counts_.end() && forks->second >= kMaxForksPerHeight) {
        TALYX_WARN("talyx_node::node", "FORK_REJECTED reason=fork_limit_exceeded")
            .field("height", height)
            .field("count", forks->second)
            .field("max", kMaxForksPerHeight)
            .field("block_hash", hash.short_hex());
        return std::unexpected(
            node_error::TooManyForksAtHeight{height, forks->second, kMaxForksPerHeight});
    }
    TALYX_TRY_VOID(check_fork_depth(parent, parent_height));
    fork_choice_log::log_peer_block_received("fork", hash, height, parent);

    if (auto checked = checkpoints::verify_checkpoint(config_.network, height, hash); !checked) {
        return std::unexpected(checked.error());
    }
    auto bits = chain_state_.next_difficulty_bits(parent, height);
    if (!bits) {
        return std::unexpected(bits.error());
    }
    // Side branches skip the median-time rule: their recent timestamps are not the tip's.
    consensus::BlockValidationContext context(*bits, parent, height, proves_work(config_.network));
    if (auto valid = consensus::validate_block(context, block); !valid) {
        return std::unexpected(valid.error());
    }
    TALYX_TRY(consensus::ChainWork parent_work, stored_work(parent));
    consensus::ChainWork work = 0;
    // A wrapped sum would rank a heavy branch as a light one.
    if (__builtin_add_overflow(parent_work, consensus::chain_work(block.header.difficulty_target),
                               &work)) {
        return std::unexpected(block_not_found("chain work overflow"));
    }
    // Block and work are committed together: stored_work reads missing work as 0, which would make
    // the branch built on this block look too light.
    StorageBatch batch = chain_state_.storage().batch();
    batch.put_block(block);
    batch.put_chain_work(hash, work);
    if (auto committed = chain_state_.storage().commit(std::move(batch)); !committed) {
        return std::unexpected(committed.error());
    }
    // Counted after the commit, so refused blocks do not use up the limit for their height.
    ++fork_counts_[height];
    fork_choice_log::log_block_accepted(hash, height, work, "fork");
    return choose_fork(hash, height, work);
}

// Walks from the parent back to the active chain and fails once the walk is more than
// kMaxReorgDepth below the tip. With the tip at 100, a side parent at 97 and its own parent on the
// active chain at 96, the last depth checked is 4.
NodeResult<void> Node::check_fork_depth(const Hash256& parent, std::uint32_t parent_height) const {
    const Storage& storage = chain_state_.storage();
    std::uint32_t best = chain_state_.best_height().value_or(0);
    Hash256 hash = parent;
    std::uint32_t height = parent_height;
    while (true) {
        // A light branch can be higher than the tip; up there no depth can be measured and the
        // subtraction would wrap.
        if (height <= best) {
            if (best - height > kMaxReorgDepth) {
                return std::unexpected(node_error::ReorgTooDeep{best - height, kMaxReorgDepth});
            }
            TALYX_TRY(auto indexed, read_storage(storage.get_block_hash_at_height(height)));
            if (indexed == hash) {
                return {};
            }
        }
        // The decrement below would wrap at height 0.
        if (height == 0) {
            return {};
        }
        TALYX_TRY(auto header, read_storage(storage.get_header(hash)));
        hash = header.prev_block_hash;
        --height;
    }
}

NodeResult<void> Node::choose_fork(const Hash256& hash, std::uint32_t height,
                                   consensus::ChainWork work) {
    Hash256 tip = chain_state_.best_block_hash().value_or(Hash256{});
    TALYX_TRY(consensus::ChainWork active_work, stored_work(tip));
    std::uint32_t active_height = chain_state_.best_height().value_or(0);
    // More work wins and, on a tie, the smaller hash, so nodes that saw the same two blocks in a
    // different order settle on the same one.
    bool wins = work > active_work || (work == active_work && hash < tip);
    fork_choice_log::log_fork_choice_candidate(hash, height, work, tip, active_height, active_work,
                                               wins ? "ACCEPT" : "REJECT",
                                               wins ? "higher_chainwork" : "lower_chainwork");
    if (wins) {
        return reorganize(hash);
    }
    // A branch that loses now may still win through orphans waiting on this block.
    return process_orphans(hash);
}

NodeResult<void> Node::connect_block(const Block& block) {
    // The txids are hashed on every thread first; then the pool finds the signature verdicts
    // while this thread runs the other checks, which still read them in block order.
    std::vector<Hash256> txids(block.transactions.size());
    // The vector has its full size beforehand, so the threads write to separate elements and it is
    // not resized under them.
    verifier_->run(txids.size(), [&](std::size_t position) {
        txids[position] = block.transactions[position].txid();
    });
    std::shared_ptr<consensus::BlockSignatures> signatures = start_signatures(block);
    auto connected = connect_block(block, std::move(txids), *signatures);
    // Done after failure as well as success: the lent jobs share `signatures`, and its lookup
    // refers to the caller's block.
    signatures->abandon();
    block_signature_checks_ += signatures->checked();
    return connected;
}

// The block must extend the tip, as accept_block checks: target, height and recent timestamps are
// all taken from there. The pool and the fork counts change only after the chain state has applied
// the block, so a refused block leaves both alone.
NodeResult<void> Node::connect_block(const Block& block, std::vector<Hash256> txids,
                                     const consensus::BlockSignatures& signatures) {
    Hash256 hash = block.hash();
    std::uint32_t height = chain_state_.best_height() ? *chain_state_.best_height() + 1 : 1;
    Hash256 parent = chain_state_.best_block_hash().value_or(Hash256{});
    auto bits = chain_state_.next_difficulty_bits(parent, height);
    if (!bits) {
        return std::unexpected(bits.error());
    }
    auto recent = chain_state_.recent_timestamps(consensus::kMedianTimeWindow);
    if (!recent) {
        return std::unexpected(recent.error());
    }
    consensus::BlockValidationContext context(*bits, parent, height, proves_work(config_.network));
    auto valid = consensus::validate_block(context.with_recent_timestamps(std::move(*recent)),
                                           block, std::move(txids));
    if (!valid) {
        return std::unexpected(valid.error());
    }
    if (auto checked = checkpoints::verify_checkpoint(config_.network, height, hash); !checked) {
        return std::unexpected(checked.error());
    }
    // Validated once, here, with the target and proof of work: the chain state only applies it.
    if (auto connected = chain_state_.connect_block(block, *valid, &signatures); !connected) {
        return std::unexpected(connected.error());
    }
    mempool_.remove_for_block(block, *valid);
    prune_fork_counts(height);
    return {};
}

std::shared_ptr<consensus::BlockSignatures> Node::start_signatures(const Block& block) {
    const primitives::NetworkKind network = config_.network;
    const VerifiedTransactions& verified = *verified_;
    consensus::KnownSigned known_signed;
    // With nothing verified there is nothing to look up: the keys' hashing is spared.
    if (verified.size() != 0) {
        known_signed = [&verified, &block, network](std::size_t position) {
            return verified.contains(
                VerifiedTransactions::key(network, block.transactions[position]));
        };
    }
    auto signatures =
        std::make_shared<consensus::BlockSignatures>(network, block, std::move(known_signed));
    // A block's first transaction is its coinbase, which has no signature to check.
    const std::size_t signed_count = block.transactions.empty() ? 0 : block.transactions.size() - 1;
    // Each job owns a share of `signatures`, so the object lives until the last job lets go, even
    // if connect_block has returned by then.
    verifier_->lend(signed_count, [signatures] { signatures->work(); });
    return signatures;
}

void Node::prune_fork_counts(std::uint32_t height) {
    if (height <= kForkMapWindow) {
        return;
    }
    // Heights below the threshold are dropped and the threshold itself stays. With a window of
    // 100, height 250 gives 150: 149 goes and 150 remains. The return above keeps the subtraction
    // from wrapping.
    std::uint32_t threshold = height - kForkMapWindow;
    auto end = fork_counts_.lower_bound(threshold);
    auto removed = static_cast<std::uint64_t>(std::distance(fork_counts_.begin(), end));
    if (removed == 0) {
        return;
    }
    fork_counts_.erase(fork_counts_.begin(), end);
    TALYX_DEBUG("talyx_node::node", "FORK_MAP_CLEANUP")
        .field("removed", removed)
        .field("current_height", height)
        .field("threshold", threshold)
        .field("remaining", fork_counts_.size());
}

// Each child leaves the pool before it is processed, and its own children follow by recursion. The
// first failure ends the loop, and children not yet taken stay in the pool.
NodeResult<void> Node::process_orphans(const Hash256& parent) {
    for (const Hash256& child : orphan_pool_.children_of(parent)) {
        if (auto entry = orphan_pool_.take(child)) {
            auto processed = process_block(std::move(entry->block), std::nullopt);
            // The child is held for the retry, and the parent's own acceptance stands.
            if (!processed) {
                return is_local_failure(processed.error()) ? NodeResult<void>{} : processed;
            }
        }
    }
    return {};
}

// The height is read from the coinbase, so the whole block is loaded. The zero hash gives 0, which
// puts a block on top of it at height 1, as connect_block does without a tip.
NodeResult<std::uint32_t> Node::block_height(const Hash256& hash) const {
    if (hash == Hash256{}) {
        return 0;
    }
    // Every stored block passed the coinbase-height rule at the height it claims.
    TALYX_TRY(auto block, get_block(hash));
    if (!block) {
        return std::unexpected(block_not_found("block not found during height calculation: " +
                                               runtime::debug::to_string(hash)));
    }
    auto height = consensus::block_height(*block);
    if (!height) {
        return std::unexpected(
            block_not_found("block without coinbase height: " + runtime::debug::to_string(hash)));
    }
    return *height;
}

NodeResult<consensus::ChainWork> Node::stored_work(const Hash256& hash) const {
    TALYX_TRY(auto work, read_storage(chain_state_.storage().get_chain_work(hash)));
    // Missing work counts as 0, so without a tip a branch with any work wins.
    return work.value_or(0);
}

}  // namespace talyx::node
