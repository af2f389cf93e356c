/*
 * Tests the bounded set of verified-transaction keys and the pool that runs verification jobs. The
 * set is split into shards with limits on entries and bytes, so the tests build keys that either
 * spread out or collide, then look at which ones survive. Another test checks what goes into a
 * key, and one has eight threads insert at once. The pool test counts how often each job index
 * runs for several thread and job counts.
 */
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/node/verification_pool.hpp>
#include <talyx/node/verified_transactions.hpp>
#include <talyx/testing/node_fixture.hpp>

namespace talyx::node {
namespace {

using testing::signed_transfer;
using testing::test_key;

// Distinct keys spread over every shard.
Hash256 numbered_key(std::uint32_t number) {
    // Byte 0 repeats every 256 numbers, so the whole number follows in bytes 1 to 4: 44 and 300
    // both start with 0x2C but still differ.
    Hash256 key;
    key.bytes[0] = static_cast<std::uint8_t>(number);
    std::memcpy(key.bytes.data() + 1, &number, sizeof number);
    return key;
}

// Distinct keys that share a shard.
Hash256 same_shard_key(std::uint8_t number) {
    // Only byte 1 differs, so the sharing holds as long as that byte has no part in choosing the
    // shard.
    Hash256 key;
    key.bytes[1] = number;
    return key;
}

TEST(VerifiedTransactionsTest, StaysWithinItsBoundsKeepingTheNewest) {
    VerifiedTransactions verified;
    EXPECT_LE(verified.capacity(), VerifiedTransactions::kMaxEntries);
    EXPECT_LE(verified.capacity() * VerifiedTransactions::kEntryBytes,
              VerifiedTransactions::kMaxBytes);
    constexpr std::uint32_t kInsertions = 300'000;
    for (std::uint32_t i = 0; i < kInsertions; ++i) {
        verified.insert(numbered_key(i));
    }
    EXPECT_LE(verified.size(), verified.capacity());
    // Shards fill unevenly and evict on their own, so the total may stay a little under capacity;
    // a tenth is allowed for that.
    EXPECT_GE(verified.size(), verified.capacity() * 9 / 10);
    EXPECT_FALSE(verified.contains(numbered_key(0)));
    EXPECT_TRUE(verified.contains(numbered_key(kInsertions - 1)));

    // Here the second argument, a limit of 1 MiB, has to hold down the capacity although the entry
    // limit is at its maximum.
    VerifiedTransactions by_bytes(VerifiedTransactions::kMaxEntries, 1u << 20);
    EXPECT_LE(by_bytes.capacity(), (1u << 20) / VerifiedTransactions::kEntryBytes);
    for (std::uint32_t i = 0; i < 20'000; ++i) {
        by_bytes.insert(numbered_key(i));
    }
    EXPECT_LE(by_bytes.size(), by_bytes.capacity());
}

TEST(VerifiedTransactionsTest, TheOldestLeaveFirstAndAnInsertRenews) {
    // Two entries per shard.
    VerifiedTransactions verified(2 * VerifiedTransactions::kShards);
    verified.insert(same_shard_key(1));
    verified.insert(same_shard_key(2));
    // Inserting 1 again makes 2 the oldest, so 2 is the one that gives way when 3 arrives at the
    // full shard.
    verified.insert(same_shard_key(1));
    verified.insert(same_shard_key(3));
    EXPECT_TRUE(verified.contains(same_shard_key(1)));
    EXPECT_FALSE(verified.contains(same_shard_key(2)));
    EXPECT_TRUE(verified.contains(same_shard_key(3)));

    verified.erase(same_shard_key(1));
    // Key 9 was never inserted; erasing it must change nothing, which leaves key 3 as the single
    // entry.
    verified.erase(same_shard_key(9));
    EXPECT_FALSE(verified.contains(same_shard_key(1)));
    EXPECT_EQ(verified.size(), 1u);
}

TEST(VerifiedTransactionsTest, TheKeyCoversEveryByteAndTheNetwork) {
    auto owner = test_key(1);
    primitives::Transaction tx = signed_transfer(
        owner, Hash256{{4}}, 0,
        {primitives::TxOutput{primitives::Amount::unchecked(5'000), Hash256{{2}}}}, 1);
    const Hash256 key = VerifiedTransactions::key(primitives::NetworkKind::devnet, tx);
    EXPECT_EQ(VerifiedTransactions::key(primitives::NetworkKind::devnet, tx), key);
    EXPECT_NE(VerifiedTransactions::key(primitives::NetworkKind::testnet, tx), key);
    primitives::Transaction changed = tx;
    changed.inputs[0].signature.bytes.back() ^= 1;
    // The txid ignores the signature, so it could not tell this altered copy from the verified
    // one. The key has to, or a changed signature would pass as already checked.
    EXPECT_EQ(changed.txid(), tx.txid());
    EXPECT_NE(VerifiedTransactions::key(primitives::NetworkKind::devnet, changed), key);
    changed = tx;
    changed.inputs[0].pubkey.bytes[0] ^= 1;
    EXPECT_NE(VerifiedTransactions::key(primitives::NetworkKind::devnet, changed), key);
}

TEST(VerifiedTransactionsTest, ThreadsShareItWithoutLosingEntries) {
    VerifiedTransactions verified;
    constexpr std::uint32_t kPerThread = 2'000;
    std::vector<std::jthread> threads;
    for (std::uint32_t t = 0; t < 8; ++t) {
        threads.emplace_back([&verified, t] {
            // Ranges are disjoint, so the final size must be exactly 8 × 2'000 = 16'000; a smaller
            // figure means a lost or evicted entry.
            for (std::uint32_t i = t * kPerThread; i < (t + 1) * kPerThread; ++i) {
                verified.insert(numbered_key(i));
                EXPECT_TRUE(verified.contains(numbered_key(i)));
            }
        });
    }
    // Destroying a jthread joins it, so all inserts are done before the size is read.
    threads.clear();
    EXPECT_EQ(verified.size(), 8 * kPerThread);
}

TEST(VerificationPoolTest, RunsEveryJobOnceOnAnyThreadCount) {
    for (std::size_t threads : {1u, 2u, 8u}) {
        VerificationPool pool(threads);
        EXPECT_EQ(pool.threads(), threads);
        for (std::size_t count : {0u, 1u, 3u, 1'000u}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads, " << count << " jobs");
            std::vector<std::atomic<int>> runs(count);
            // run() must return only after the last job, because the counters are read right away
            // and destroyed at the end of the pass.
            pool.run(count, [&](std::size_t index) { runs[index].fetch_add(1); });
            for (const auto& run : runs) {
                EXPECT_EQ(run.load(), 1);
            }
        }
    }
    // A request for zero threads must still give a pool that can work.
    EXPECT_GE(VerificationPool(0).threads(), 1u);
}

}  // namespace
}  // namespace talyx::node
