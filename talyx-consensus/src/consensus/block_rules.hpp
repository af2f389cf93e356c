#pragma once

// Pieces shared by the two block validators. Where both apply a rule, the test is here and each
// validator words its own failure.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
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

enum class CoinbasePlacement { first_only, first_not_coinbase, later_coinbase };

// Whether the block's one coinbase stands first; the transactions are not empty.
CoinbasePlacement coinbase_placement(std::span<const primitives::Transaction> transactions);

// Whether the timestamp runs more than kMaxFutureBlockSeconds ahead of now; a large now cannot
// wrap.
bool too_far_ahead(std::uint32_t timestamp, std::uint64_t now);

struct OversizedTransaction {
    std::size_t index = 0;
    std::size_t size = 0;
};

// The first transaction whose canonical size is above kMaxTransactionSize.
std::optional<OversizedTransaction> first_oversized_transaction(
    std::span<const primitives::Transaction> transactions);

// Sums the outputs of every transaction in order; the first failing sum is the error.
std::expected<void, ConsensusError> check_output_totals(
    std::span<const primitives::Transaction> transactions);

}  // namespace talyx::consensus
