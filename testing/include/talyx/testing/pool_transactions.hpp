#pragma once

// Transactions of chosen canonical sizes for filling a transaction pool directly: the pool checks
// neither signatures nor the chain, so these need neither.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/primitives/transaction.hpp>

namespace talyx::node::testing {

// A hash whose first 8 bytes are n, big-endian.
inline primitives::Hash256 hash_of(std::uint64_t n) {
    primitives::Hash256 hash;
    for (int i = 0; i < 8; ++i) {
        hash.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (56 - 8 * i));
    }
    return hash;
}

struct Spend {
    primitives::Hash256 tx;
    std::uint32_t index = 0;
};

// A transfer of exactly `size` canonical bytes (34 + 36 per input + 40 per output + signature
// bytes); the first input's signature pads it. The id goes into the nonce to keep txids apart;
// without spends the transaction spends an outpoint of its own.
inline primitives::Transaction transfer(std::uint64_t id, std::uint64_t size,
                                        std::vector<Spend> spends = {},
                                        const std::vector<std::uint64_t>& outputs = {}) {
    if (spends.empty()) {
        spends.push_back(Spend{hash_of(1'000'000 + id), 0});
    }
    primitives::Transaction tx;
    tx.version = 1;
    tx.tx_type = primitives::TxType::transfer;
    tx.nonce = id;
    for (const auto& spend : spends) {
        tx.inputs.push_back(primitives::TxInput{spend.tx, spend.index, {}, {}});
    }
    for (std::uint64_t value : outputs) {
        tx.outputs.push_back(
            primitives::TxOutput{primitives::Amount::unchecked(value), hash_of(7)});
    }
    std::uint64_t base = 34 + 36 * spends.size() + 40 * outputs.size();
    EXPECT_GE(size, base);
    tx.inputs[0].signature.bytes.assign(size - base, 0xab);
    EXPECT_EQ(tx.canonical_size(), size);
    return tx;
}

}  // namespace talyx::node::testing
