/*
 * Validates a block against the current tip and writes its effects on the chain state. The
 * overload without ids validates the block first, which yields its transaction ids, and passes
 * them to the other. That one sums the chain work, checks the transactions against a view of the
 * chain, turns their effects into batch writes plus an undo record, and moves the tip in memory
 * last. During a switch the shared batch and view are used and nothing is committed here.
 */
#include <talyx/consensus/block_transactions.hpp>
#include <talyx/consensus/block_validation.hpp>
#include <talyx/consensus/constants.hpp>
#include <talyx/node/state.hpp>

#include "state/chain_switch.hpp"

namespace talyx::node {

namespace {

StateError invalid_block_in_state(std::string text) {
    return consensus::ConsensusError(consensus::consensus_error::InvalidBlock{std::move(text)});
}

// Writes one transaction's changes into the batch, and what undoes them into the undo record;
// in a switch, also into its view for the blocks after this one.
void apply(const consensus::TransactionEffects& changes, std::uint32_t height, StorageBatch& batch,
           BlockUndo& undo, PendingChainView* remember) {
    for (const auto& spent : changes.spent) {
        const auto& output = spent.output;
        // The whole output is copied because the batch deletes its entry, and disconnect_block
        // rebuilds that entry from this record.
        undo.spent_utxos.push_back(UtxoUndo{spent.txid, spent.index, output.value,
                                            output.pubkey_hash, output.height, output.is_coinbase});
        batch.delete_utxo(spent.txid, spent.index);
        if (remember) {
            remember->delete_utxo(spent.txid, spent.index);
        }
    }
    if (changes.nonce) {
        undo.nonce_updates.push_back(NonceUndo{changes.nonce->account, changes.nonce->previous});
        batch.put_nonce(changes.nonce->account, changes.nonce->next);
        if (remember) {
            remember->put_nonce(changes.nonce->account, changes.nonce->next);
        }
    }
    for (const auto& created : changes.created) {
        // Created outputs carry the height of the block being connected, which is also what the
        // undo record keeps once they are spent.
        const UtxoEntry entry{created.value, created.pubkey_hash, height, created.is_coinbase,
                              std::nullopt};
        batch.put_utxo(created.txid, created.index, entry);
        if (remember) {
            remember->put_utxo(created.txid, created.index, entry);
        }
    }
}

}  // namespace

StateResult<void> ChainState::connect_block(const Block& block) {
    // The next height: a tip at 7 gives 8, and no tip at all gives 1.
    std::uint32_t height = best_height_ ? *best_height_ + 1 : 1;
    Hash256 prev = best_block_hash_.value_or(Hash256{});
    TALYX_TRY(auto timestamps, recent_timestamps(consensus::kMedianTimeWindow));
    consensus::BlockValidationContext context(std::nullopt, prev, height, false);
    auto txids =
        consensus::validate_block(context.with_recent_timestamps(std::move(timestamps)), block);
    if (!txids) {
        return std::unexpected(txids.error());
    }
    return connect_block(block, *txids);
}

StateResult<void> ChainState::connect_block(const Block& block, std::span<const Hash256> txids,
                                            const consensus::BlockSignatures* signatures) {
    Hash256 hash = block.hash();
    std::uint32_t height = best_height_ ? *best_height_ + 1 : 1;

    consensus::ChainWork tip_work = 0;
    if (best_block_hash_) {
        TALYX_TRY(auto stored, storage_.get_chain_work(*best_block_hash_));
        // A tip with no stored work counts as zero, so the sum is then this block's work alone.
        tip_work = stored.value_or(0);
    }
    consensus::ChainWork work = 0;
    if (__builtin_add_overflow(tip_work, consensus::chain_work(block.header.difficulty_target),
                               &work)) {
        return std::unexpected(invalid_block_in_state("chainwork overflow"));
    }

    PendingChainView own_view(storage_);
    // Outside a switch the fresh view holds no changes, so its lookups fall through to the
    // database.
    PendingChainView& view = switch_ ? switch_->pending : own_view;
    auto effects =
        consensus::check_block_transactions(view, network_, block, txids, height, signatures);
    if (!effects) {
        // A failed read is the database's failure, not the block's.
        if (effects.error().is<consensus::consensus_error::ChainView>() && view.last_failure()) {
            return std::unexpected(*view.last_failure());
        }
        return std::unexpected(effects.error());
    }

    std::optional<StorageBatch> own_batch;
    if (!switch_) {
        own_batch.emplace(storage_.batch());
    }
    StorageBatch& batch = switch_ ? switch_->batch : *own_batch;
    // The two empty lists are filled by apply, so the record can be put into the batch only after
    // the loop below. The errors that reject a block are returned above this point, so a rejected
    // block leaves a switch's batch and view unchanged.
    BlockUndo undo{hash, height, {}, {}};
    batch.put_block_with_transactions(block, txids);
    batch.put_chain_work(hash, work);
    for (std::size_t position = 0; position < block.transactions.size(); ++position) {
        apply(effects->transactions[position], height, batch, undo,
              switch_ ? &switch_->pending : nullptr);
    }
    batch.set_best_block_hash(hash);
    batch.set_best_height(height);
    batch.put_block_undo(undo);
    batch.index_block_transactions(block, height, txids);
    batch.put_height_index(height, hash);
    if (own_batch) {
        TALYX_TRY_VOID(storage_.commit(std::move(*own_batch)));
    }

    // Set only after the commit, so a failed write leaves the tip in memory as it was. In a switch
    // these fields run ahead of the database until the shared batch is written.
    best_block_hash_ = hash;
    best_height_ = height;
    return {};
}

}  // namespace talyx::node
