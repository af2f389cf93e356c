/*
 * Holds the block tests that both validators share, returning plain findings where the wording of
 * a failure is left to the caller.
 */
#include "consensus/block_rules.hpp"

#include <algorithm>

#include <talyx/consensus/constants.hpp>

namespace talyx::consensus {

CoinbasePlacement coinbase_placement(std::span<const primitives::Transaction> transactions) {
    // front() and begin() + 1 both rely on the list not being empty.
    if (!is_coinbase(transactions.front())) {
        return CoinbasePlacement::first_not_coinbase;
    }
    if (std::any_of(transactions.begin() + 1, transactions.end(), is_coinbase)) {
        return CoinbasePlacement::later_coinbase;
    }
    return CoinbasePlacement::first_only;
}

bool too_far_ahead(std::uint32_t timestamp, std::uint64_t now) {
    // The first comparison keeps the unsigned subtraction from wrapping when the timestamp is in
    // the past. With now at 1000, timestamp 1600 passes and 1601 is too far ahead.
    return timestamp > now && timestamp - now > kMaxFutureBlockSeconds;
}

std::optional<OversizedTransaction> first_oversized_transaction(
    std::span<const primitives::Transaction> transactions) {
    for (std::size_t i = 0; i < transactions.size(); ++i) {
        const std::size_t size = transactions[i].canonical_size();
        if (size > kMaxTransactionSize) {
            return OversizedTransaction{i, size};
        }
    }
    return std::nullopt;
}

std::expected<void, ConsensusError> check_output_totals(
    std::span<const primitives::Transaction> transactions) {
    for (const auto& tx : transactions) {
        // Only the failure matters here; the sum itself is dropped.
        TALYX_TRY_VOID(tx.total_output_value());
    }
    return {};
}

}  // namespace talyx::consensus
