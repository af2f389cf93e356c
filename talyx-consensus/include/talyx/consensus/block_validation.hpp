#pragma once

// The two block validators: the structural check of the genesis block and the full rule check
// of every other block. Each reports the first rule that fails.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include <talyx/consensus/consensus_error.hpp>
#include <talyx/primitives/block.hpp>
#include <talyx/primitives/hash256.hpp>

namespace talyx::consensus {

// What the caller knows about the block's place in the chain.
struct BlockValidationContext {
    static constexpr std::string_view debug_name = "BlockValidationContext";

    // Starts with no recent timestamps; see with_recent_timestamps.
    BlockValidationContext(std::optional<std::uint32_t> expected_bits,
                           primitives::Hash256 prev_hash, std::uint32_t height, bool check_pow)
        : expected_bits(expected_bits),
          prev_hash(prev_hash),
          height(height),
          check_pow(check_pow) {}

    // Timestamps of the most recent blocks before this one, oldest first; empty skips the
    // median-time rule.
    std::vector<std::uint64_t> recent_timestamps;
    // The compact target the block must carry; absent skips that rule.
    std::optional<std::uint32_t> expected_bits;
    primitives::Hash256 prev_hash;
    std::uint32_t height;
    bool check_pow;

    // This context with its timestamp list replaced.
    BlockValidationContext with_recent_timestamps(std::vector<std::uint64_t> timestamps) const;

    auto debug_fields() const {
        using runtime::debug::field;
        return std::tuple{field("recent_timestamps", recent_timestamps),
                          field("expected_bits", expected_bits), field("prev_hash", prev_hash),
                          field("height", height), field("check_pow", check_pow)};
    }
    bool operator==(const BlockValidationContext&) const = default;
};

// The rules a genesis block must meet, against the wall clock.
std::expected<void, ConsensusError> check_block_structure(const primitives::Block& block);
// The same against the given time in UNIX seconds.
std::expected<void, ConsensusError> check_block_structure(const primitives::Block& block,
                                                          std::uint64_t now);

// Every block rule, against the wall clock. Fees are not added to the coinbase allowance here.
// A valid block's txids come back in block order, so that nothing after this hashes them again.
std::expected<std::vector<primitives::Hash256>, ConsensusError> validate_block(
    const BlockValidationContext& context, const primitives::Block& block);
// The same against the given time in UNIX seconds.
std::expected<std::vector<primitives::Hash256>, ConsensusError> validate_block(
    const BlockValidationContext& context, const primitives::Block& block, std::uint64_t now);
// The same against the wall clock, with the transactions' txids in block order already worked out
// by the caller (on many threads, say).
std::expected<std::vector<primitives::Hash256>, ConsensusError> validate_block(
    const BlockValidationContext& context, const primitives::Block& block,
    std::vector<primitives::Hash256> txids);

}  // namespace talyx::consensus
