#pragma once

// "mempool.dat" in the record encoding: the entry count, then per entry the transaction's record
// and its fee. No header, version or checksum.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include <talyx/node/mempool.hpp>
#include <talyx/primitives/record/decode_error.hpp>
#include <talyx/primitives/transaction.hpp>

namespace talyx::node::snapshot {

struct StoredEntry {
    primitives::Transaction tx;
    std::uint64_t fee = 0;
};

std::vector<std::uint8_t> encode(std::span<const MempoolEntry* const> entries);

// Fails on a truncated or malformed file, or on bytes after the last entry.
std::expected<std::vector<StoredEntry>, primitives::record::RecordDecodeError> decode(
    std::span<const std::uint8_t> bytes);

}  // namespace talyx::node::snapshot
