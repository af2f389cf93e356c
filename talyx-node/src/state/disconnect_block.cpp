#include <talyx/node/state.hpp>

#include "state/chain_switch.hpp"

namespace talyx::node {

std::expected<void, ReorgError> ChainState::disconnect_block(const Hash256& block_hash) {
    TALYX_TRY(auto undo, storage_.get_block_undo(block_hash));
    if (!undo) {
        return std::unexpected(reorg_error::UndoNotFound{block_hash});
    }
    auto block = storage_.get_block(block_hash);
    if (!block) {
        if (block.error().is<storage_error::NotFound>()) {
            return std::unexpected(block.error());
        }
        return std::unexpected(StateError(block.error()));
    }

    // One batch: a crash can never leave the tip on a block whose effects are already undone. In
    // a switch, the switch's batch, and its view learns the outputs and nonces for the connects.
    std::optional<StorageBatch> own_batch;
    if (!switch_) {
        own_batch.emplace(storage_.batch());
    }
    StorageBatch& batch = switch_ ? switch_->batch : *own_batch;
    PendingChainView* remember = switch_ ? &switch_->pending : nullptr;
    for (const auto& spent : undo->spent_utxos) {
        const UtxoEntry entry{spent.value, spent.pubkey_hash, spent.height, spent.is_coinbase,
                              std::nullopt};
        batch.put_utxo(spent.txid, spent.output_index, entry);
        if (remember) {
            remember->put_utxo(spent.txid, spent.output_index, entry);
        }
    }
    for (const auto& update : undo->nonce_updates) {
        batch.put_nonce(update.pubkey_hash, update.prev_nonce);
        if (remember) {
            remember->put_nonce(update.pubkey_hash, update.prev_nonce);
        }
    }
    // After the restores, so that an output created and spent inside the block ends deleted.
    std::vector<Hash256> txids = transaction_ids(*block);
    for (std::size_t position = 0; position < block->transactions.size(); ++position) {
        for (std::size_t i = 0; i < block->transactions[position].outputs.size(); ++i) {
            batch.delete_utxo(txids[position], static_cast<std::uint32_t>(i));
            if (remember) {
                remember->delete_utxo(txids[position], static_cast<std::uint32_t>(i));
            }
        }
    }
    batch.remove_block_transactions_index(*block, txids);
    // The height index never reaches above the tip.
    batch.remove_height_index(undo->height);

    Hash256 parent = block->header.prev_block_hash;
    std::optional<std::uint32_t> parent_height;
    if (undo->height > 0) {
        parent_height = undo->height - 1;
        batch.set_best_block_hash(parent);
        batch.set_best_height(*parent_height);
    }
    if (own_batch) {
        TALYX_TRY_VOID(storage_.commit(std::move(*own_batch)));
    }

    if (parent_height) {
        best_block_hash_ = parent;
        best_height_ = parent_height;
    }
    return {};
}

}  // namespace talyx::node
