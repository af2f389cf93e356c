/*
 * Moves the chain from its current tip to a competing one. reorganize finds the fork point, lists
 * both branches with branch_to, then undoes the old blocks and connects the new ones inside one
 * chain state switch that is committed or abandoned. Blocks that prove invalid go into
 * failed_blocks_, and a switch worth another try is left in retry_pending_ and switch_candidate_.
 * Transactions of blocks that dropped out are offered to the mempool again once the chain has
 * settled.
 */
#include <algorithm>
#include <limits>

#include <talyx/node/fork_choice_log.hpp>
#include <talyx/node/node.hpp>
#include <talyx/node/record_hash.hpp>
#include <talyx/node/storage_chain_view.hpp>
#include <talyx/runtime/log.hpp>

namespace talyx::node {

NodeResult<void> Node::reorganize(const Hash256& new_tip) {
    // The counter stops at its maximum instead of wrapping to zero.
    if (reorg_count_ < std::numeric_limits<std::uint64_t>::max()) {
        ++reorg_count_;
    }
    Hash256 old_tip = chain_state_.best_block_hash().value_or(Hash256{});
    std::uint32_t old_height = chain_state_.best_height().value_or(0);
    auto fork = chain_state_.find_fork_point(old_tip, new_tip);
    if (!fork) {
        return std::unexpected(fork.error());
    }
    // One block past the maximum is enough to tell that the branch is too long. With a maximum of
    // 100 the walk stops at 101 entries, so the depth reported below is 101 however deep the fork
    // lies.
    TALYX_TRY(auto old_branch, branch_to(old_tip, *fork, kMaxReorgDepth + 1));
    if (old_branch.size() > kMaxReorgDepth) {
        TALYX_ERROR("talyx_node::node", "SECURITY: rejecting deep reorg — possible attack")
            .field("reorg_depth", old_branch.size())
            .field("max", kMaxReorgDepth);
        return std::unexpected(node_error::ReorgTooDeep{
            static_cast<std::uint32_t>(old_branch.size()), kMaxReorgDepth});
    }
    TALYX_TRY(auto new_branch, branch_to(new_tip, *fork, std::numeric_limits<std::size_t>::max()));
    // branch_to lists the tip first, but a block can only be connected on top of its parent. For a
    // fork F followed by A, B, C the walk gives C, B, A, and the reversal gives A, B, C.
    std::reverse(new_branch.begin(), new_branch.end());
    // One known bad block rules out the whole branch. This returns success with the chain
    // untouched, and it must come before begin_switch so that no switch is left open.
    if (std::any_of(new_branch.begin(), new_branch.end(),
                    [this](const Hash256& hash) { return failed_blocks_.contains(hash); })) {
        return {};
    }

    fork_choice_log::log_reorg_start(old_tip, new_tip, *fork, old_branch.size(), new_branch.size());
    // One batch for the whole switch: the database moves from one branch to the other at once.
    chain_state_.begin_switch();
    std::vector<Hash256> disconnected;
    std::vector<Hash256> connected;
    auto switched = disconnect_tips(old_branch.size(), disconnected);
    if (switched) {
        switched = connect_branch(new_branch, connected);
    }
    // Only a failed disconnect or connect needs abandoning here: commit_switch drops the switch
    // itself when its write fails.
    if (switched) {
        if (auto committed = chain_state_.commit_switch(); !committed) {
            switched = std::unexpected(NodeError(committed.error()));
        }
    } else {
        chain_state_.abandon_switch();
    }
    if (!switched) {
        const Hash256 tip = chain_state_.best_block_hash().value_or(Hash256{});
        TALYX_WARN("talyx_node::node", "REORG_ABANDONED")
            .field("new_tip", new_tip.short_hex())
            .field("tip", tip.short_hex())
            .field("error", switched.error().message());
        if (is_local_failure(switched.error())) {
            // Not the branch's fault: it stays the one to switch to.
            retry_pending_ = true;
            switch_candidate_ = new_tip;
        } else if (tip != old_tip) {
            // Steps of a large switch were written before a block proved invalid.
            retry_pending_ = true;
            switch_candidate_ = old_tip;
        }
        // Their transactions left the pool as they were connected.
        readmit_transactions(connected);
        return switched;
    }

    Hash256 tip = chain_state_.best_block_hash().value_or(Hash256{});
    std::uint32_t height = chain_state_.best_height().value_or(0);
    fork_choice_log::log_reorg_done(tip, height);
    fork_choice_log::log_tip_update(old_tip, old_height, tip, height, "reorg");
    // Only a branch that won is reported, block by block in the order it was connected; the
    // blocks are stored, so they are read again rather than held through the switch.
    if (event_hook_) {
        // A block that cannot be read back is left out of the announcements; the switch itself
        // stands.
        for (const Hash256& hash : connected) {
            if (auto block = load_block(hash)) {
                announce_block(*block);
            }
        }
    }
    if (chain_state_.best_block_hash()) {
        TALYX_TRY_VOID(process_orphans(tip));
    }
    readmit_transactions(disconnected);
    return {};
}

// Walks parent links from tip towards fork and returns the hashes newest first, without the fork
// itself. The walk also ends at the all-zero parent hash, at limit entries, or at a header that is
// not stored; that last hash is still in the result.
NodeResult<std::vector<Hash256>> Node::branch_to(const Hash256& tip, const Hash256& fork,
                                                 std::size_t limit) const {
    std::vector<Hash256> branch;
    Hash256 hash = tip;
    while (hash != fork && hash != Hash256{} && branch.size() < limit) {
        branch.push_back(hash);
        auto header = chain_state_.storage().get_header(hash);
        if (!header) {
            if (header.error().is<storage_error::NotFound>()) {
                break;
            }
            return std::unexpected(StateError(header.error()));
        }
        hash = header->prev_block_hash;
    }
    return branch;
}

// Undoes count blocks from the top, asking for the tip anew each round because every disconnect
// moves it. done receives the hashes newest first and, after a failure, holds just the blocks that
// were undone.
NodeResult<void> Node::disconnect_tips(std::size_t count, std::vector<Hash256>& done) {
    for (std::size_t i = 0; i < count; ++i) {
        auto tip = chain_state_.best_block_hash();
        if (!tip) {
            break;
        }
        fork_choice_log::log_reorg_disconnect(*tip, chain_state_.best_height().value_or(0));
        if (auto undone = chain_state_.disconnect_block(*tip); !undone) {
            return std::unexpected(undone.error());
        }
        done.push_back(*tip);
    }
    return {};
}

NodeResult<void> Node::connect_branch(const std::vector<Hash256>& branch,
                                      std::vector<Hash256>& done) {
    for (const Hash256& hash : branch) {
        TALYX_TRY(primitives::Block block, load_block(hash));
        fork_choice_log::log_reorg_connect(hash, chain_state_.best_height().value_or(0) + 1);
        if (auto connected = connect_block(block); !connected) {
            // A failure of the node's own says nothing of the block.
            if (!is_local_failure(connected.error())) {
                // Remembering the block lets reorganize turn down any later branch containing it
                // before touching the chain.
                failed_blocks_[hash] = record_hash(block);
            }
            return connected;
        }
        done.push_back(hash);
        // Checked between blocks, so a partial write always ends on a whole block. After such a
        // write, abandoning the switch goes back to that block and no longer to the old tip.
        if (chain_state_.switch_bytes() > kMaxSwitchBatchBytes) {
            if (auto written = chain_state_.write_switch_so_far(); !written) {
                return std::unexpected(written.error());
            }
        }
    }
    return {};
}

// Offers the transactions of blocks no longer in the chain to the mempool, best effort: whatever
// cannot be read, validated or admitted is skipped without an error.
void Node::readmit_transactions(const std::vector<Hash256>& blocks) {
    const Storage& storage = chain_state_.storage();
    StorageChainView view(storage);
    // The same context as submission: without a current height every coinbase spend would
    // count as immature and be dropped.
    auto context = submission_context(view);
    for (const Hash256& block_hash : blocks) {
        auto block = storage.get_block(block_hash);
        if (!block) {
            continue;
        }
        // Starts at 1 because the first transaction is the coinbase, which is valid only within
        // its own block.
        for (std::size_t i = 1; i < block->transactions.size(); ++i) {
            primitives::Transaction& tx = block->transactions[i];
            Hash256 txid = tx.txid();
            if (mempool_.contains(txid)) {
                continue;
            }
            // Confirmed on the new branch: its locator is back.
            auto location = storage.get_tx_location(txid);
            if (!location || *location) {
                continue;
            }
            auto fee = consensus::validation::validate_transaction(context, tx);
            if (!fee) {
                continue;
            }
            // The key is taken before the transaction is moved into the pool.
            Hash256 record_key = VerifiedTransactions::key(config_.network, tx);
            if (mempool_.add_transaction(std::move(tx), fee->units())) {
                // Admitted, so every stateless check passed, its signatures among them.
                verified_->insert_pooled(txid, record_key);
                announce_pooled(txid);
            }
        }
    }
}

// A missing block is an error here, unlike in ChainState::get_block, since callers ask for blocks
// they expect to be stored.
NodeResult<primitives::Block> Node::load_block(const Hash256& hash) const {
    auto block = chain_state_.storage().get_block(hash);
    if (!block) {
        return std::unexpected(StateError(block.error()));
    }
    return std::move(*block);
}

}  // namespace talyx::node
