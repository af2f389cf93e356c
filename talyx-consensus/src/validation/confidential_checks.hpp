#pragma once

#include <optional>
#include <utility>

#include <talyx/consensus/validation.hpp>

namespace talyx::consensus::validation {

// The confidential rules that need no input total: outputs and balance commitment present, and
// every range proof, verified in one batch. The failure carries its place in the check order.
std::optional<std::pair<CheckPosition, ValidationError>> confidential_proof_failure(
    const primitives::Transaction& tx);

// The balance equation: the plain input total, committed with a zero blinding, equals the sum of
// the output commitments plus the balance commitment.
std::expected<void, ValidationError> check_balance(const primitives::Transaction& tx,
                                                   std::uint64_t input_total);

// Positions of the confidential rules in the check order.
inline constexpr int kConfidentialStep = 10;
inline constexpr CheckPosition kBalancePosition{kConfidentialStep, SIZE_MAX, 0};

}  // namespace talyx::consensus::validation
