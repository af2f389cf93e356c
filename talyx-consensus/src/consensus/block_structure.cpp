/*
 * Checks what can be judged from a block and a clock reading alone, without the chain: counts,
 * sizes, timestamp, coinbase placement and output sums. The first failing check decides the error,
 * so reordering them changes what is reported for a block with several faults.
 */
#include <fmt/core.h>

#include <talyx/consensus/block_contents.hpp>
#include <talyx/consensus/block_validation.hpp>
#include <talyx/consensus/constants.hpp>
#include <talyx/runtime/clock.hpp>

#include "consensus/block_rules.hpp"

namespace talyx::consensus {

std::expected<void, ConsensusError> check_block_structure(const primitives::Block& block,
                                                          std::uint64_t now) {
    const auto& transactions = block.transactions;
    // Must stay ahead of coinbase_placement, which reads the first transaction without a test of
    // its own.
    if (transactions.empty()) {
        return invalid_block("block has no transactions");
    }
    if (transactions.size() > kMaxBlockTransactions) {
        return invalid_block(fmt::format("block has too many transactions: {} (max: {})",
                                         transactions.size(), kMaxBlockTransactions));
    }
    const std::uint64_t size = block_size(transactions);
    // The limit is inclusive and the size includes the header: 4,000,000 bytes pass and 4,000,001
    // fail.
    if (size > kMaxBlockSize) {
        return invalid_block(fmt::format("block size {} exceeds maximum {}", size, kMaxBlockSize));
    }
    if (auto oversized = first_oversized_transaction(transactions)) {
        return invalid_block(fmt::format("transaction {} size {} exceeds maximum {}",
                                         oversized->index, oversized->size, kMaxTransactionSize));
    }
    const std::uint32_t timestamp = block.header.timestamp;
    if (too_far_ahead(timestamp, now)) {
        return invalid_block(
            fmt::format("block timestamp {} is too far in future (now: {})", timestamp, now));
    }
    switch (coinbase_placement(transactions)) {
        case CoinbasePlacement::first_not_coinbase:
            return invalid_block("first transaction is not coinbase");
        case CoinbasePlacement::later_coinbase:
            return invalid_block("non-first coinbase transaction");
        case CoinbasePlacement::first_only:
            break;
    }
    // Catches output values that cannot be summed; whether the inputs cover them needs the chain
    // and is not decided here.
    return check_output_totals(transactions);
}

// Reads the clock once and passes it on; the overload above gives the same answer for the same
// block and time.
std::expected<void, ConsensusError> check_block_structure(const primitives::Block& block) {
    return check_block_structure(block, runtime::unix_seconds());
}

}  // namespace talyx::consensus
