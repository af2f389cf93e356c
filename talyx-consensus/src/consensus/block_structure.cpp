#include <algorithm>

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
    if (transactions.empty()) {
        return invalid_block("block has no transactions");
    }
    if (transactions.size() > kMaxBlockTransactions) {
        return invalid_block(fmt::format("block has too many transactions: {} (max: {})",
                                         transactions.size(), kMaxBlockTransactions));
    }
    const std::uint64_t size = block_size(transactions);
    if (size > kMaxBlockSize) {
        return invalid_block(fmt::format("block size {} exceeds maximum {}", size, kMaxBlockSize));
    }
    for (std::size_t i = 0; i < transactions.size(); ++i) {
        const std::size_t tx_size = transactions[i].canonical_size();
        if (tx_size > kMaxTransactionSize) {
            return invalid_block(fmt::format("transaction {} size {} exceeds maximum {}", i,
                                             tx_size, kMaxTransactionSize));
        }
    }
    // now + 600 < timestamp, written so that a large `now` cannot wrap.
    const std::uint32_t timestamp = block.header.timestamp;
    if (timestamp > now && timestamp - now > kMaxFutureBlockSeconds) {
        return invalid_block(
            fmt::format("block timestamp {} is too far in future (now: {})", timestamp, now));
    }
    if (!is_coinbase(transactions.front())) {
        return invalid_block("first transaction is not coinbase");
    }
    if (std::any_of(transactions.begin() + 1, transactions.end(), is_coinbase)) {
        return invalid_block("non-first coinbase transaction");
    }
    return check_output_totals(transactions);
}

std::expected<void, ConsensusError> check_block_structure(const primitives::Block& block) {
    return check_block_structure(block, runtime::unix_seconds());
}

}  // namespace talyx::consensus
