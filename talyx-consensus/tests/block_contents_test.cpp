/*
 * Checks how a block's size, merkle root and height are derived from its transactions. The
 * expected roots are built by hand with hash_pair and compared with merkle_root, which pins down
 * the order of hashing and the handling of odd levels.
 */
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/consensus/block_contents.hpp>
#include <talyx/primitives/hashing.hpp>

#include "block_fixture.hpp"

namespace talyx::consensus {
namespace {

using namespace testing;

Hash256 hash_pair(const Hash256& left, const Hash256& right) {
    // Left uninitialised because the two 32-byte copies fill all 64 bytes. The left hash goes
    // first, and swapping the halves would give another result.
    std::array<std::uint8_t, 64> bytes;
    std::ranges::copy(left.bytes, bytes.begin());
    std::ranges::copy(right.bytes, bytes.begin() + 32);
    return primitives::double_sha256(bytes);
}

TEST(BlockSize, IsTheHeaderPlusEveryCanonicalSize) {
    EXPECT_EQ(block_size({}), 80u);
    const std::vector<Transaction> transactions{coinbase(1, 1), transfer_of_size(2, 1'000)};
    // Header, a one-output coinbase and the padded transfer: 1,154 bytes.
    EXPECT_EQ(block_size(transactions), 80u + 74 + 1'000);
}

TEST(MerkleRoot, OfOneTransactionIsItsTxid) {
    const std::vector<Transaction> transactions{coinbase(1, 1)};
    EXPECT_EQ(merkle_root(transactions), transactions[0].txid());
}

TEST(MerkleRoot, OfThreeTransactionsPairsTheLastWithItself) {
    const std::vector<Transaction> transactions{coinbase(1, 1), transfer(2), transfer(3)};
    const Hash256 t1 = transactions[0].txid();
    const Hash256 t2 = transactions[1].txid();
    const Hash256 t3 = transactions[2].txid();
    EXPECT_EQ(merkle_root(transactions), hash_pair(hash_pair(t1, t2), hash_pair(t3, t3)));
}

TEST(MerkleRoot, OfFiveTransactionsCompletesEveryOddLevel) {
    std::vector<Transaction> transactions;
    std::vector<Hash256> txids;
    for (std::uint64_t nonce = 0; nonce < 5; ++nonce) {
        transactions.push_back(transfer(nonce));
        txids.push_back(transactions.back().txid());
    }
    const Hash256 left = hash_pair(hash_pair(txids[0], txids[1]), hash_pair(txids[2], txids[3]));
    // Five txids make three nodes, the third being txids[4] doubled. Three is odd again, so that
    // node is doubled too before the last pairing.
    const Hash256 right_half = hash_pair(txids[4], txids[4]);
    const Hash256 right = hash_pair(right_half, right_half);
    EXPECT_EQ(merkle_root(transactions), hash_pair(left, right));
}

TEST(MerkleRoot, IsZeroForNoneOrTooManyTransactions) {
    EXPECT_EQ(merkle_root({}), Hash256{});
    std::vector<Transaction> transactions;
    transactions.reserve(10'001);
    for (std::uint64_t nonce = 0; nonce < 10'001; ++nonce) {
        transactions.push_back(transfer(nonce));
    }
    EXPECT_EQ(merkle_root(transactions), Hash256{});
    // Leaves 10,000, the largest count that still gets a root.
    transactions.pop_back();
    EXPECT_NE(merkle_root(transactions), Hash256{});
}

TEST(BlockHeight, ComesFromTheLowBitsOfTheCoinbaseNonce) {
    Block block;
    EXPECT_EQ(block_height(block), std::nullopt);
    // A coinbase in second place does not count, because the height is taken from the first
    // transaction.
    block.transactions = {transfer(7), coinbase(8, 1)};
    EXPECT_EQ(block_height(block), std::nullopt);
    // Bit 32 is set here, so a height of 5 shows that it is left out.
    block.transactions = {coinbase((std::uint64_t{1} << 32) + 5, 1)};
    EXPECT_EQ(block_height(block), 5u);
}

}  // namespace
}  // namespace talyx::consensus
