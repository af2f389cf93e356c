/*
 * Checks a block's transactions against the chain state and collects the changes they would make,
 * without writing any of them. Transactions are taken in block order: each transfer spends its
 * inputs, adds its fee to the block's total and records the sender's next nonce, and then its
 * outputs are recorded. The coinbase is judged last, because its limit needs the fees of the whole
 * block. Any failure ends the run and returns only the error, so a caller never receives partial
 * effects.
 */
#include <limits>
#include <set>
#include <utility>

#include <fmt/format.h>

#include <talyx/consensus/block_transactions.hpp>
#include <talyx/consensus/reward.hpp>
#include <talyx/crypto/signature.hpp>
#include <talyx/primitives/account.hpp>

#include "consensus/block_rules.hpp"

namespace talyx::consensus {

namespace {

using primitives::Amount;
using primitives::Hash256;
using primitives::Transaction;

using Outpoint = std::pair<Hash256, std::uint32_t>;

// Good for one block only: spent_ gathers outpoints across all its transactions and is not cleared
// between runs.
class BlockTransactionsCheck {
  public:
    BlockTransactionsCheck(const validation::ChainView& chain, primitives::NetworkKind network,
                           const BlockSignatures* signatures)
        : chain_(chain), network_(network), signatures_(signatures) {}

    std::expected<BlockEffects, ConsensusError> run(const primitives::Block& block,
                                                    std::span<const Hash256> txids,
                                                    std::uint32_t height) {
        if (block.transactions.empty()) {
            return invalid_block("block has no transactions");
        }
        // The txids are indexed by position below: a caller's mismatch must not read past them.
        if (txids.size() != block.transactions.size()) {
            return invalid_block(fmt::format("{} txids given for {} transactions", txids.size(),
                                             block.transactions.size()));
        }
        BlockEffects effects;
        for (std::size_t position = 0; position < block.transactions.size(); ++position) {
            const Transaction& tx = block.transactions[position];
            TransactionEffects changes;
            // A coinbase has no inputs to check and pays no fee. Only the first transaction is
            // held to the coinbase limit below, so the block should already have passed the
            // placement test of check_block_structure.
            if (!is_coinbase(tx)) {
                TALYX_TRY_VOID(check_transfer(position, tx, changes, effects.total_fees));
            }
            // Outputs are recorded for the coinbase as well, keyed by txid and index and marked
            // with their origin.
            for (std::size_t i = 0; i < tx.outputs.size(); ++i) {
                changes.created.push_back(CreatedOutput{
                    txids[position], static_cast<std::uint32_t>(i), tx.outputs[i].value.units(),
                    tx.outputs[i].pubkey_hash, is_coinbase(tx)});
            }
            effects.transactions.push_back(std::move(changes));
        }
        TALYX_TRY_VOID(
            check_coinbase_limit(block.transactions.front(), height, effects.total_fees));
        return effects;
    }

  private:
    // Spends the inputs: each outpoint once per block, present in the chain, owned by the
    // input's key and signed over the transaction's signing hash. Returns the input sum.
    std::expected<std::uint64_t, ConsensusError> spend_inputs(std::size_t position,
                                                              const Transaction& tx,
                                                              TransactionEffects& changes) {
        // Computed when the first signature needs it and reused for the transaction's other
        // inputs; it stays unset when the verdicts come from signatures_.
        std::optional<Hash256> signing_hash;
        auto signed_by = [&](std::size_t index, const Hash256& owner) {
            if (signatures_ != nullptr) {
                return signatures_->signed_by(position, index, owner);
            }
            const auto& input = tx.inputs[index];
            // Comparing the account first avoids a costly signature check for a key that does not
            // own the output.
            if (primitives::account_id(input.pubkey) != owner) {
                return false;
            }
            if (!signing_hash) {
                signing_hash = tx.signing_hash(network_);
            }
            return crypto::verify_signature(signing_hash->bytes, input.signature.bytes,
                                            input.pubkey.bytes)
                .has_value();
        };
        std::uint64_t input_sum = 0;
        for (std::size_t index = 0; index < tx.inputs.size(); ++index) {
            const auto& input = tx.inputs[index];
            // emplace reports whether the outpoint was new. The set spans the block, so this
            // catches a repeat within one transaction as well as between two.
            if (!spent_.emplace(input.prev_tx_hash, input.prev_output_index).second) {
                return invalid_block("intra-block double-spend detected");
            }
            // Only the chain view is asked. Outputs created earlier in this block are recorded in
            // the effects but not looked up here.
            TALYX_TRY(auto output,
                      chain_.unspent_output(input.prev_tx_hash, input.prev_output_index));
            if (!output) {
                return invalid_block(fmt::format("input not found: {}:{}",
                                                 input.prev_tx_hash.to_hex(),
                                                 input.prev_output_index));
            }
            // Ownership and signature share one answer, so a wrong key and a bad signature give
            // the same error.
            if (!signed_by(index, output->pubkey_hash)) {
                return invalid_block("signature verification failed");
            }
            if (__builtin_add_overflow(input_sum, output->value, &input_sum)) {
                return invalid_block("input value overflow");
            }
            changes.spent.push_back(
                SpentOutpoint{input.prev_tx_hash, input.prev_output_index, *output});
        }
        return input_sum;
    }

    std::expected<void, ConsensusError> check_transfer(std::size_t position, const Transaction& tx,
                                                       TransactionEffects& changes,
                                                       std::uint64_t& total_fees) {
        TALYX_TRY(std::uint64_t input_sum, spend_inputs(position, tx, changes));
        auto outputs = tx.total_output_value();
        if (!outputs) {
            return invalid_block("transaction output value error: " + outputs.error().message());
        }
        const std::uint64_t output_sum = outputs->units();
        // Must precede the subtraction below, which would otherwise wrap. Inputs of 100 and
        // outputs of 90 add a fee of 10.
        if (output_sum > input_sum) {
            return invalid_block(
                fmt::format("transaction outputs ({}) exceed inputs ({})", output_sum, input_sum));
        }
        if (__builtin_add_overflow(total_fees, input_sum - output_sum, &total_fees)) {
            return invalid_block("total fees overflow");
        }

        // Without an input there is no sender whose nonce the transaction advances.
        if (tx.inputs.empty()) {
            return invalid_block("transaction has no inputs");
        }
        // The first input's key is the owner of the output it spends: its account is known.
        const Hash256 sender = changes.spent.front().output.pubkey_hash;
        TALYX_TRY(auto previous, chain_.account_nonce(sender));
        // The largest nonce has no successor: adding 1 below would wrap to 0.
        if (tx.nonce == std::numeric_limits<std::uint64_t>::max()) {
            return invalid_block("nonce overflow");
        }
        // An account the chain does not know counts as having nonce 0. A transaction with nonce 7
        // records 8 as the new value.
        changes.nonce = NonceWrite{sender, previous.value_or(0), tx.nonce + 1};
        return {};
    }

    // The coinbase may take the reward and the fees. validate_block has already held it to the
    // reward alone, so this never fails on a block that passed it.
    static std::expected<void, ConsensusError> check_coinbase_limit(const Transaction& coinbase,
                                                                    std::uint32_t height,
                                                                    std::uint64_t total_fees) {
        // Each step that could overflow is checked separately, so the error tells whether the
        // outputs, the fees or their sum with the reward was at fault.
        auto value = coinbase.total_output_value();
        if (!value) {
            return invalid_block("coinbase output value error: " + value.error().message());
        }
        const Amount reward = block_reward(height);
        auto fees = Amount::create(total_fees);
        if (!fees) {
            return invalid_block("fee amount error: " + fees.error().message());
        }
        auto limit = reward.checked_add(*fees);
        if (!limit) {
            return invalid_block("max coinbase overflow: " + limit.error().message());
        }
        // Taking less than the limit is allowed. With a reward of 5,000,000,000 and fees of 250, a
        // value of 5,000,000,250 passes, and one unit more fails with an overpay of 1. The
        // subtraction in the message cannot wrap, since this branch has value above limit.
        if (*value > *limit) {
            return invalid_block(fmt::format(
                "coinbase value {} exceeds reward {} + fees {} = {} at height {} (overpay: {} sat)",
                value->units(), reward.units(), fees->units(), limit->units(), height,
                value->units() - limit->units()));
        }
        return {};
    }

    // Held by reference, so the view must outlive the check.
    const validation::ChainView& chain_;
    primitives::NetworkKind network_;
    // Null means that each signature is verified in place on the calling thread.
    const BlockSignatures* signatures_;
    std::set<Outpoint> spent_;
};

}  // namespace

// Builds a new checker for each call, so the set of spent outpoints starts empty. When signatures
// are given they must belong to this same block, as they are looked up by position and input index
// alone.
std::expected<BlockEffects, ConsensusError> check_block_transactions(
    const validation::ChainView& chain, primitives::NetworkKind network,
    const primitives::Block& block, std::span<const primitives::Hash256> txids,
    std::uint32_t height, const BlockSignatures* signatures) {
    return BlockTransactionsCheck(chain, network, signatures).run(block, txids, height);
}

}  // namespace talyx::consensus
