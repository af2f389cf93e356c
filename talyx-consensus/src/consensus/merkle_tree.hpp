#pragma once

// The merkle root over txids already computed, so that a validator hashes each transaction only
// once for the root and the duplicate rule.

#include <span>
#include <vector>

#include <talyx/primitives/hash256.hpp>
#include <talyx/primitives/transaction.hpp>

namespace talyx::consensus {

// The txids in block order.
std::vector<primitives::Hash256> txids_of(std::span<const primitives::Transaction> transactions);

primitives::Hash256 merkle_root_of_txids(std::vector<primitives::Hash256> txids);

}  // namespace talyx::consensus
