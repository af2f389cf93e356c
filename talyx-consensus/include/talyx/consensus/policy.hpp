#pragma once

// Relay policy: what this node asks of a transaction before its pool keeps it. Unlike the
// consensus constants these are a node's own choice, and blocks never apply them.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace talyx::consensus::policy {

// A plain output worth less than this is dust.
inline constexpr std::uint64_t kDustLimit = 546;

constexpr bool is_dust(std::uint64_t value) {
    return value < kDustLimit;
}

// The lowest fee rate, in base units per byte, that the pool accepts when it is not filling up.
inline constexpr std::uint64_t kMinFeeRate = 1;
// A fee's rate in base units per byte, rounded up: the rate the pool judges and reports.
constexpr std::uint64_t fee_rate(std::uint64_t fee, std::uint64_t size) {
    return size == 0 ? 0 : fee / size + (fee % size != 0 ? 1 : 0);
}
inline constexpr std::uint64_t kMaxTransactionSize = 100'000;
// Unconfirmed transactions of the pool that one entry may build on.
inline constexpr std::size_t kMaxAncestors = 25;
// How long an entry may wait for a block: 72 hours.
inline constexpr std::chrono::seconds kPoolExpiry{259'200};

// Blocks that must follow a coinbase before the pool accepts a spend of it; devnet waits less.
inline constexpr std::uint32_t kCoinbaseMaturity = 100;
inline constexpr std::uint32_t kDevnetCoinbaseMaturity = 5;

}  // namespace talyx::consensus::policy
