#include <set>

#include <fmt/format.h>

#include <talyx/consensus/block_validation.hpp>
#include <talyx/consensus/constants.hpp>
#include <talyx/consensus/reward.hpp>
#include <talyx/crypto/signature.hpp>
#include <talyx/node/state.hpp>
#include <talyx/primitives/account.hpp>

namespace talyx::node {

namespace {

using primitives::Amount;
using primitives::Transaction;
using primitives::TxType;

StateError invalid_block(std::string text) {
    return consensus::ConsensusError(consensus::consensus_error::InvalidBlock{std::move(text)});
}

using Outpoint = std::pair<Hash256, std::uint32_t>;

// What connecting one block has gathered so far: the batch, the undo record and the fee total.
struct BlockApplication {
    StorageBatch batch;
    BlockUndo undo;
    std::set<Outpoint> spent;
    std::uint64_t total_fees = 0;
};

// Spends the inputs of a non-coinbase transaction: each outpoint once per block, present in the
// committed database, owned by the input's key and signed over the transaction's signing hash.
StateResult<std::uint64_t> spend_inputs(const Storage& storage, primitives::NetworkKind network,
                                        const Transaction& tx, BlockApplication& application) {
    Hash256 signing_hash = tx.signing_hash(network);
    std::uint64_t input_sum = 0;
    for (const auto& input : tx.inputs) {
        Outpoint outpoint{input.prev_tx_hash, input.prev_output_index};
        if (!application.spent.insert(outpoint).second) {
            return std::unexpected(invalid_block("intra-block double-spend detected"));
        }
        TALYX_TRY(auto utxo, storage.get_utxo(input.prev_tx_hash, input.prev_output_index));
        if (!utxo) {
            return std::unexpected(invalid_block(fmt::format(
                "input not found: {}:{}", input.prev_tx_hash.to_hex(), input.prev_output_index)));
        }
        if (primitives::account_id(input.pubkey) != utxo->pubkey_hash ||
            !crypto::verify_signature(signing_hash.bytes, input.signature.bytes,
                                      input.pubkey.bytes)) {
            return std::unexpected(invalid_block("signature verification failed"));
        }
        if (__builtin_add_overflow(input_sum, utxo->value, &input_sum)) {
            return std::unexpected(invalid_block("input value overflow"));
        }
        application.undo.spent_utxos.push_back(UtxoUndo{input.prev_tx_hash, input.prev_output_index,
                                                        utxo->value, utxo->pubkey_hash,
                                                        utxo->height, utxo->is_coinbase});
        application.batch.delete_utxo(input.prev_tx_hash, input.prev_output_index);
    }
    return input_sum;
}

StateResult<void> apply_transfer(const Storage& storage, primitives::NetworkKind network,
                                 const Transaction& tx, BlockApplication& application) {
    TALYX_TRY(std::uint64_t input_sum, spend_inputs(storage, network, tx, application));
    auto outputs = tx.total_output_value();
    if (!outputs) {
        return std::unexpected(
            invalid_block("transaction output value error: " + outputs.error().message()));
    }
    std::uint64_t output_sum = outputs->units();
    if (output_sum > input_sum) {
        return std::unexpected(invalid_block(
            fmt::format("transaction outputs ({}) exceed inputs ({})", output_sum, input_sum)));
    }
    if (__builtin_add_overflow(application.total_fees, input_sum - output_sum,
                               &application.total_fees)) {
        return std::unexpected(invalid_block("total fees overflow"));
    }

    // Without an input there is no sender whose nonce the transaction advances.
    if (tx.inputs.empty()) {
        return std::unexpected(invalid_block("transaction has no inputs"));
    }
    Hash256 sender = primitives::account_id(tx.inputs.front().pubkey);
    TALYX_TRY(auto previous, storage.get_nonce(sender));
    application.undo.nonce_updates.push_back(NonceUndo{sender, previous.value_or(0)});
    if (tx.nonce == std::numeric_limits<std::uint64_t>::max()) {
        return std::unexpected(invalid_block("nonce overflow"));
    }
    application.batch.put_nonce(sender, tx.nonce + 1);
    return {};
}

// The coinbase may take the reward and the fees. The block rules have already held it to the
// reward alone, so this never fails on a block that passed them.
StateResult<void> check_coinbase_limit(const Block& block, std::uint32_t height,
                                       std::uint64_t total_fees) {
    auto value = block.transactions.front().total_output_value();
    if (!value) {
        return std::unexpected(
            invalid_block("coinbase output value error: " + value.error().message()));
    }
    Amount reward = consensus::block_reward(height);
    auto fees = Amount::create(total_fees);
    if (!fees) {
        return std::unexpected(invalid_block("fee amount error: " + fees.error().message()));
    }
    auto limit = reward.checked_add(*fees);
    if (!limit) {
        return std::unexpected(invalid_block("max coinbase overflow: " + limit.error().message()));
    }
    if (*value > *limit) {
        return std::unexpected(invalid_block(fmt::format(
            "coinbase value {} exceeds reward {} + fees {} = {} at height {} (overpay: {} sat)",
            value->units(), reward.units(), fees->units(), limit->units(), height,
            value->units() - limit->units())));
    }
    return {};
}

}  // namespace

StateResult<void> ChainState::connect_block(const Block& block) {
    Hash256 hash = block.hash();
    std::uint32_t height = best_height_ ? *best_height_ + 1 : 1;
    Hash256 prev = best_block_hash_.value_or(Hash256{});

    TALYX_TRY(auto timestamps, recent_timestamps(consensus::kMedianTimeWindow));
    consensus::BlockValidationContext context(std::nullopt, prev, height, false);
    if (auto valid =
            consensus::validate_block(context.with_recent_timestamps(std::move(timestamps)), block);
        !valid) {
        return std::unexpected(valid.error());
    }

    consensus::ChainWork tip_work = 0;
    if (best_block_hash_) {
        TALYX_TRY(auto stored, storage_.get_chain_work(*best_block_hash_));
        tip_work = stored.value_or(0);
    }
    consensus::ChainWork work = 0;
    if (__builtin_add_overflow(tip_work, consensus::chain_work(block.header.difficulty_target),
                               &work)) {
        return std::unexpected(invalid_block("chainwork overflow"));
    }

    std::vector<Hash256> txids = transaction_ids(block);
    BlockApplication application{storage_.batch(), BlockUndo{hash, height, {}, {}}, {}, 0};
    application.batch.put_block(block);
    application.batch.put_chain_work(hash, work);
    for (std::size_t position = 0; position < block.transactions.size(); ++position) {
        const auto& tx = block.transactions[position];
        const Hash256& txid = txids[position];
        application.batch.put_transaction(txid, tx);
        bool coinbase = tx.tx_type == TxType::coinbase;
        if (!coinbase) {
            TALYX_TRY_VOID(apply_transfer(storage_, network_, tx, application));
        }
        // Only plain outputs become unspent outputs; confidential ones create no record.
        for (std::size_t i = 0; i < tx.outputs.size(); ++i) {
            application.batch.put_utxo(
                txid, static_cast<std::uint32_t>(i),
                UtxoEntry{tx.outputs[i].value.units(), tx.outputs[i].pubkey_hash, height, coinbase,
                          std::nullopt});
        }
    }
    TALYX_TRY_VOID(check_coinbase_limit(block, height, application.total_fees));

    application.batch.set_best_block_hash(hash);
    application.batch.set_best_height(height);
    application.batch.put_block_undo(application.undo);
    application.batch.index_block_transactions(block, height, txids);
    application.batch.put_height_index(height, hash);
    TALYX_TRY_VOID(storage_.commit(std::move(application.batch)));

    best_block_hash_ = hash;
    best_height_ = height;
    return {};
}

}  // namespace talyx::node
