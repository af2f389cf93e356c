#include "consensus/block_rules.hpp"

namespace talyx::consensus {

std::expected<void, ConsensusError> check_output_totals(
    std::span<const primitives::Transaction> transactions) {
    for (const auto& tx : transactions) {
        TALYX_TRY_VOID(tx.total_output_value());
    }
    return {};
}

}  // namespace talyx::consensus
