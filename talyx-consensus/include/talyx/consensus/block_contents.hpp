#pragma once

// Measures of a block's transactions.

#include <cstdint>
#include <optional>
#include <span>

#include <talyx/primitives/block.hpp>
#include <talyx/primitives/hash256.hpp>
#include <talyx/primitives/transaction.hpp>

namespace talyx::consensus {

// 80 header bytes plus the canonical size of every transaction.
std::uint64_t block_size(std::span<const primitives::Transaction> transactions);

// The merkle root of the txids in block order, an odd level completed with a copy of its last
// hash. All zero for no transactions or more than the block limit.
primitives::Hash256 merkle_root(std::span<const primitives::Transaction> transactions);

// The height a block's coinbase carries in the low 32 bits of its nonce; none when the block
// does not start with a coinbase.
std::optional<std::uint32_t> block_height(const primitives::Block& block);

}  // namespace talyx::consensus
