/*
 * Checks a block against a caller-supplied context and hands back its txids in block order on
 * success. The three validate_block overloads differ only in where the txids and the clock come
 * from; each ends in validate_with_txids, which runs the rules in a fixed order and returns the
 * first failure. Links to the previous block and the merkle root come first, then the coinbase,
 * duplicates, timestamp, sizes and output totals, and last the proof of work and the expected
 * difficulty. Nothing is stored between calls.
 */
#include <algorithm>
#include <span>

#include <fmt/core.h>

#include <talyx/consensus/block_contents.hpp>
#include <talyx/consensus/block_validation.hpp>
#include <talyx/consensus/constants.hpp>
#include <talyx/consensus/proof_of_work.hpp>
#include <talyx/consensus/reward.hpp>
#include <talyx/runtime/clock.hpp>
#include <talyx/runtime/debug.hpp>

#include "consensus/block_rules.hpp"
#include "consensus/merkle_tree.hpp"

namespace talyx::consensus {

namespace {

using primitives::Block;
using primitives::Hash256;
using primitives::Transaction;

// The coinbase may pay less than the reward but not more, and fees are not counted here: with a
// reward of 50 units, 50 passes and 51 fails. An error from totalling the outputs is passed on by
// TALYX_TRY.
std::expected<void, ConsensusError> check_coinbase(const Transaction& coinbase,
                                                   std::uint32_t height) {
    const primitives::Amount reward = block_reward(height);
    TALYX_TRY(const primitives::Amount value, coinbase.total_output_value());
    if (value > reward) {
        // The difference in the message cannot wrap, because value is above reward on this branch.
        return invalid_block(fmt::format(
            "coinbase value {} exceeds block reward {} at height {} (diff: {} sat). Fees are "
            "validated separately by the node state validator.",
            value.units(), reward.units(), height, value.units() - reward.units()));
    }
    // A coinbase carries its block's height in the nonce field: at height 7, a nonce of 8 is
    // rejected.
    if (static_cast<std::uint32_t>(coinbase.nonce) != height) {
        return invalid_block(
            fmt::format("coinbase height mismatch: expected {}, got {}", height, coinbase.nonce));
    }
    return {};
}

// Sorting puts equal txids side by side, so one pass over neighbours finds a repeat. It works on a
// copy because the caller still returns the txids in block order.
bool has_duplicate(std::span<const Hash256> block_txids) {
    std::vector<Hash256> txids(block_txids.begin(), block_txids.end());
    std::ranges::sort(txids);
    return std::ranges::adjacent_find(txids) != txids.end();
}

// Takes the recent timestamps by value since finding the median sorts them, and the context's own
// list must stay as it was.
std::expected<void, ConsensusError> check_timestamp(std::uint32_t timestamp,
                                                    std::vector<std::uint64_t> recent,
                                                    std::uint64_t now) {
    // The clock is read as 32-bit seconds, like the header field.
    const auto now32 = static_cast<std::uint32_t>(now);
    if (too_far_ahead(timestamp, now32)) {
        return invalid_block(
            fmt::format("block timestamp {} is more than {} seconds in the future (now: {})",
                        timestamp, kMaxFutureBlockSeconds, now32));
    }
    // With no recent timestamps there is no median, and only the limit on future times applies.
    if (!recent.empty()) {
        std::ranges::sort(recent);
        // The upper middle for an even count.
        const std::uint64_t median = recent[recent.size() / 2];
        // The block must be strictly later than the median. For 40, 10, 30, 20 the sorted index 4
        // / 2 = 2 gives 30, so a timestamp of 30 fails and 31 passes.
        if (median >= timestamp) {
            return invalid_block(fmt::format(
                "block timestamp {} ≤ median past time {} (MTP violation)", timestamp, median));
        }
    }
    return {};
}

// All three limits are inclusive: a block, a transaction count or a single transaction exactly at
// its maximum passes.
std::expected<void, ConsensusError> check_sizes(std::span<const Transaction> transactions) {
    const std::uint64_t size = block_size(transactions);
    if (size > kMaxBlockSize) {
        return invalid_block(fmt::format("block size {} exceeds maximum {}", size, kMaxBlockSize));
    }
    if (transactions.size() > kMaxBlockTransactions) {
        return invalid_block(fmt::format("transaction count {} exceeds maximum {}",
                                         transactions.size(), kMaxBlockTransactions));
    }
    if (auto oversized = first_oversized_transaction(transactions)) {
        return invalid_block(fmt::format("transaction size {} exceeds maximum {}", oversized->size,
                                         kMaxTransactionSize));
    }
    return {};
}

}  // namespace

// Leaves this context alone and returns a copy with the timestamps replaced, so one base context
// can serve several blocks.
BlockValidationContext BlockValidationContext::with_recent_timestamps(
    std::vector<std::uint64_t> timestamps) const {
    BlockValidationContext context = *this;
    context.recent_timestamps = std::move(timestamps);
    return context;
}

namespace {

// The txids must be those of block.transactions in the same order. They are not recomputed here,
// and both the merkle root and the duplicate rule rest on them.
std::expected<std::vector<Hash256>, ConsensusError> validate_with_txids(
    const BlockValidationContext& context, const Block& block, std::vector<Hash256> txids,
    std::uint64_t now) {
    const auto& header = block.header;
    const auto& transactions = block.transactions;
    // Has to come before check_coinbase, which reads transactions.front().
    if (transactions.empty()) {
        return invalid_block("block has no transactions");
    }
    if (header.prev_block_hash != context.prev_hash) {
        return invalid_block(fmt::format("previous hash mismatch: expected {}, got {}",
                                         runtime::debug::to_string(context.prev_hash),
                                         runtime::debug::to_string(header.prev_block_hash)));
    }
    // The root function consumes its argument level by level, so it gets a copy; the txids are
    // needed again below. Above kMaxBlockTransactions it returns a zero hash without hashing, and
    // such a block is left for check_sizes to reject by count.
    if (header.merkle_root != merkle_root_of_txids(txids)) {
        return invalid_block("merkle root mismatch");
    }
    switch (coinbase_placement(transactions)) {
        case CoinbasePlacement::first_not_coinbase:
            return invalid_block("first transaction is not coinbase");
        case CoinbasePlacement::later_coinbase:
            return invalid_block("multiple coinbase transactions");
        case CoinbasePlacement::first_only:
            break;
    }
    TALYX_TRY_VOID(check_coinbase(transactions.front(), context.height));
    // The merkle root cannot catch this by itself: an odd level is padded with its last entry, so
    // the txids a, b, c and a, b, c, c give the same root.
    if (has_duplicate(txids)) {
        return std::unexpected(consensus_error::DuplicateTransaction{});
    }
    TALYX_TRY_VOID(check_timestamp(header.timestamp, context.recent_timestamps, now));
    TALYX_TRY_VOID(check_sizes(transactions));
    TALYX_TRY_VOID(check_output_totals(transactions));
    // The hash is measured against the target the header itself names, so this shows only that the
    // header meets its own claim. Switching check_pow off skips this test but not the difficulty
    // comparison below.
    if (context.check_pow && !check_proof_of_work(header.hash(), header.difficulty_target)) {
        return invalid_block("proof-of-work check failed");
    }
    // Ties the header's claimed target to the one the caller expects. When expected_bits is unset,
    // the claimed target is accepted as it stands.
    if (context.expected_bits.has_value() && *context.expected_bits != header.difficulty_target) {
        return invalid_block(
            fmt::format("difficulty target mismatch: expected 0x{:08x}, got 0x{:08x}",
                        *context.expected_bits, header.difficulty_target));
    }
    return txids;
}

}  // namespace

// Takes the time from the caller, which makes the result repeatable for a given block and context.
std::expected<std::vector<Hash256>, ConsensusError> validate_block(
    const BlockValidationContext& context, const Block& block, std::uint64_t now) {
    return validate_with_txids(context, block, txids_of(block.transactions), now);
}

std::expected<std::vector<Hash256>, ConsensusError> validate_block(
    const BlockValidationContext& context, const Block& block) {
    return validate_block(context, block, runtime::unix_seconds());
}

// For callers that already hold the txids: the vector is moved through and comes back as the
// result, so no transaction is hashed for its txid again.
std::expected<std::vector<Hash256>, ConsensusError> validate_block(
    const BlockValidationContext& context, const Block& block, std::vector<Hash256> txids) {
    return validate_with_txids(context, block, std::move(txids), runtime::unix_seconds());
}

}  // namespace talyx::consensus
