#pragma once

// Pieces shared by the two block validators.

#include <expected>
#include <span>
#include <string>

#include <talyx/consensus/consensus_error.hpp>
#include <talyx/primitives/transaction.hpp>

namespace talyx::consensus {

inline std::unexpected<ConsensusError> invalid_block(std::string text) {
    return std::unexpected(ConsensusError(consensus_error::InvalidBlock{std::move(text)}));
}

inline bool is_coinbase(const primitives::Transaction& tx) {
    return tx.tx_type == primitives::TxType::coinbase;
}

// Sums the outputs of every transaction in order; the first failing sum is the error.
std::expected<void, ConsensusError> check_output_totals(
    std::span<const primitives::Transaction> transactions);

}  // namespace talyx::consensus
