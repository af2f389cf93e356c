/*
 * Computes txids and folds them pairwise with double SHA-256 into a merkle root, reusing one
 * vector for every level.
 */
#include <algorithm>
#include <array>

#include <talyx/consensus/block_contents.hpp>
#include <talyx/consensus/constants.hpp>
#include <talyx/primitives/hashing.hpp>

#include "consensus/merkle_tree.hpp"

namespace talyx::consensus {

using primitives::Hash256;

std::vector<Hash256> txids_of(std::span<const primitives::Transaction> transactions) {
    std::vector<Hash256> txids;
    txids.reserve(transactions.size());
    for (const auto& tx : transactions) {
        txids.push_back(tx.txid());
    }
    return txids;
}

Hash256 merkle_root_of_txids(std::vector<Hash256> level) {
    if (level.empty() || level.size() > kMaxBlockTransactions) {
        return Hash256{};
    }
    std::array<std::uint8_t, 2 * Hash256::kLength> pair;
    while (level.size() > 1) {
        // An odd level pairs its last hash with itself: three hashes become four, then two, then
        // the root.
        if (level.size() % 2 == 1) {
            level.push_back(level.back());
        }
        for (std::size_t i = 0; i < level.size() / 2; ++i) {
            std::ranges::copy(level[2 * i].bytes, pair.begin());
            std::ranges::copy(level[2 * i + 1].bytes, pair.begin() + Hash256::kLength);
            // Writing in place loses nothing, because slot i is never beyond 2i and both inputs
            // are already copied into pair.
            level[i] = primitives::double_sha256(pair);
        }
        level.resize(level.size() / 2);
    }
    return level.front();
}

Hash256 merkle_root(std::span<const primitives::Transaction> transactions) {
    return merkle_root_of_txids(txids_of(transactions));
}

}  // namespace talyx::consensus
