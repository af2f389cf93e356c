#pragma once

// A block that passes every rule at a fixed time, and the pieces to break it one rule at a time.

#include <cstdint>

#include <gtest/gtest.h>

#include <talyx/consensus/block_contents.hpp>
#include <talyx/consensus/block_validation.hpp>
#include <talyx/consensus/mining.hpp>
#include <talyx/consensus/reward.hpp>
#include <talyx/primitives/block.hpp>

namespace talyx::consensus::testing {

using primitives::Amount;
using primitives::Block;
using primitives::Hash256;
using primitives::Transaction;
using primitives::TxType;

inline constexpr std::uint64_t kNow = 1'700'000'000;
inline constexpr std::uint32_t kHeight = 100;
// About one header in 256 meets this target, so sealing a block stays cheap.
inline constexpr std::uint32_t kEasyBits = 0x1fffffff;

inline Hash256 filled_hash(std::uint8_t byte) {
    Hash256 hash;
    hash.bytes.fill(byte);
    return hash;
}

inline Transaction coinbase(std::uint64_t nonce, std::uint64_t value) {
    Transaction tx;
    tx.version = 1;
    tx.tx_type = TxType::coinbase;
    tx.nonce = nonce;
    tx.outputs.push_back({Amount::unchecked(value), filled_hash(0xc0)});
    return tx;
}

// A transfer with one output and no inputs; 74 bytes canonical.
inline Transaction transfer(std::uint64_t nonce) {
    Transaction tx;
    tx.version = 1;
    tx.tx_type = TxType::transfer;
    tx.nonce = nonce;
    tx.outputs.push_back({Amount::unchecked(1), filled_hash(0x0e)});
    return tx;
}

// A transfer of exactly `size` canonical bytes (at least 110), padded through its signature.
inline Transaction transfer_of_size(std::uint64_t nonce, std::size_t size) {
    Transaction tx = transfer(nonce);
    primitives::TxInput input;
    input.signature.bytes.assign(size - 110, 0x5a);
    tx.inputs.push_back(input);
    return tx;
}

// Output values whose sum exceeds the supply limit.
inline void overflow_outputs(Transaction& tx) {
    tx.outputs.assign(2, {Amount::unchecked(Amount::kMaxSupply), filled_hash(0x0e)});
}

// Recomputes the merkle root and finds a nonce for the current header.
inline void seal(Block& block) {
    block.header.merkle_root = merkle_root(block.transactions);
    ASSERT_TRUE(mine_nonce(block.header, 1'000'000).found);
}

inline Block valid_block() {
    Block block;
    block.header.version = 1;
    block.header.prev_block_hash = filled_hash(7);
    block.header.timestamp = static_cast<std::uint32_t>(kNow);
    block.header.difficulty_target = kEasyBits;
    block.transactions = {coinbase(kHeight, block_reward(kHeight).units()), transfer(1),
                          transfer(2)};
    seal(block);
    return block;
}

inline BlockValidationContext valid_context() {
    return BlockValidationContext(kEasyBits, filled_hash(7), kHeight, true)
        .with_recent_timestamps({kNow - 30, kNow - 90, kNow - 60});
}

}  // namespace talyx::consensus::testing
