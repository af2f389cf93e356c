/*
 * Exercises a pool of blocks whose parents are made-up hashes: which blocks it admits, how it
 * bounds them by count, peer, memory and age, and whether its lookups and totals follow removals.
 * Blocks are built in steps, from a parent and a salt, through optional transactions, to a nonce
 * found by grinding. The tests add them to a pool that reads a hand-moved clock, so ages and
 * eviction order are exact without waiting. Apart from the proof-of-work cases, that pool accepts
 * a very easy target to keep grinding cheap.
 */
#include <gtest/gtest.h>

#include <talyx/consensus/proof_of_work.hpp>
#include <talyx/node/orphan_pool.hpp>
#include <talyx/primitives/encoding.hpp>
#include <talyx/testing/fake_clock.hpp>
#include <talyx/testing/log_capture.hpp>

namespace talyx::node {
namespace {

using primitives::Block;
using primitives::Hash256;
using testing::FakeClock;
using namespace std::chrono_literals;

// The first byte is an exponent and the rest a mantissa: 0x1f00ffff is 0x00ffff × 256^28, so a
// hash needs a zero top byte. One less in the exponent, as in 0x1e00ffff, asks for two zero bytes,
// about 1 hash in 65,536.
constexpr std::uint32_t kDevnetEasiest = 0x1f00ffff;
constexpr std::uint32_t kMainnetEasiest = 0x1e00ffff;
// Half of all hashes meet it: the tests of the limits need many blocks and grind them quickly
// on a pool that allows it.
constexpr std::uint32_t kLaxBits = 0x1f7fffff;

// Spreads n over bytes 1 to 4, lowest first, behind a fixed marker byte, so different numbers give
// different hashes: 258 (0x0102) becomes ee 02 01 00 00.
Hash256 made_up_hash(std::uint32_t n) {
    Hash256 hash;
    hash.bytes[0] = 0xee;
    for (int i = 0; i < 4; ++i) {
        hash.bytes[1 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    }
    return hash;
}

// A header on parent with the given bits; the salt keeps hashes apart.
Block unmined(const Hash256& parent, std::uint32_t salt, std::uint32_t bits = kLaxBits) {
    Block block;
    block.header.version = 1;
    block.header.prev_block_hash = parent;
    // The root comes from the salt, not from the transactions, so a test can fill in transactions
    // freely; the pool accepts such blocks.
    block.header.merkle_root = made_up_hash(salt);
    block.header.timestamp = 1'704'067'200 + salt;
    block.header.difficulty_target = bits;
    return block;
}

// Grinds the nonce until the header meets its own target (1 in 256 hashes at devnet's easiest).
Block mined(Block block) {
    // The target is the block's own, so bits that no hash can meet would make this loop run
    // forever.
    while (!consensus::check_proof_of_work(block.hash(), block.header.difficulty_target)) {
        ++block.header.nonce;
    }
    return block;
}

Block mined_on(const Hash256& parent, std::uint32_t salt) {
    return mined(unmined(parent, salt));
}

// A block whose one transaction carries a signature of the given length.
Block mined_with_signature(std::uint32_t salt, std::size_t signature_length) {
    // The parent is the same for each salt, so blocks made here are siblings. The signature
    // dominates their size, which lets a test choose how much of the byte budget a block uses.
    Block block = unmined(made_up_hash(0), salt);
    primitives::Transaction tx;
    tx.version = 1;
    tx.tx_type = primitives::TxType::transfer;
    tx.inputs.push_back(primitives::TxInput{made_up_hash(salt), 0, {}, {}});
    tx.inputs[0].signature.bytes.assign(signature_length, 0x5a);
    block.transactions.push_back(std::move(tx));
    return mined(std::move(block));
}

// Turns success into a word and failure into its message, so one string comparison covers both and
// a failed check prints the reason.
std::string outcome(const ForkResult<void>& result) {
    return result ? "pooled" : result.error().message();
}

class OrphanPoolTest : public ::testing::Test {
  protected:
    // Must stay declared before the pool, whose initialiser calls clock.source(): members are
    // built in declaration order.
    FakeClock clock;
    OrphanPool pool{kLaxBits, clock.source()};
};

TEST_F(OrphanPoolTest, BlocksMustCarryProofOfWorkAtAnAllowedTarget) {
    Block valid = mined(unmined(made_up_hash(0), 1, kDevnetEasiest));
    Block unworked = valid;
    // Starts from a nonce that passes and steps on to one that fails, so this block differs from
    // the valid one in its nonce alone.
    while (consensus::check_proof_of_work(unworked.hash(), kDevnetEasiest)) {
        ++unworked.header.nonce;
    }
    // Meets the target it claims, which leaves the claim itself as the reason for refusal.
    Block too_easy = mined(unmined(made_up_hash(0), 2, kLaxBits));

    struct Case {
        std::string name;
        std::uint32_t easiest;
        Block block;
        std::string text;
    };
    // The zero-target block is passed unmined because grinding it would not end. Zero is also not
    // easier than the limit, so the error is about the work, not the target.
    const std::vector<Case> cases = {
        {"valid work at devnet's easiest target", kDevnetEasiest, valid, "pooled"},
        {"hash above its own target", kDevnetEasiest, unworked, "orphan proof of work invalid"},
        {"target easier than devnet allows", kDevnetEasiest, too_easy,
         "orphan target easier than the network allows: bits 0x1f7fffff, easiest 0x1f00ffff"},
        // Exponent 32 decodes to a zero target, which no hash meets.
        {"bits beyond the target's width", kDevnetEasiest, unmined(made_up_hash(0), 3, 0x207fffff),
         "orphan proof of work invalid"},
        {"devnet target on mainnet", kMainnetEasiest, valid,
         "orphan target easier than the network allows: bits 0x1f00ffff, easiest 0x1e00ffff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pool for each case keeps the expected size at one or zero. The blocks share one
        // parent, so its list of children must have that same length.
        OrphanPool fresh(c.easiest, clock.source());
        EXPECT_EQ(outcome(fresh.add(c.block, "peer")), c.text);
        EXPECT_EQ(fresh.size(), c.text == "pooled" ? 1u : 0u);
        EXPECT_EQ(fresh.children_of(made_up_hash(0)).size(), fresh.size());
    }
    auto refused = OrphanPool(kDevnetEasiest, clock.source()).add(too_easy, std::nullopt);
    ASSERT_FALSE(refused);
    // Compares the typed error too: the block's bits come first, the network's easiest second.
    EXPECT_EQ(refused.error(),
              ForkError(fork_error::OrphanTargetTooEasy{kLaxBits, kDevnetEasiest}));
}

// Blocks are added without a peer, since the limit of 25 for one peer would stop the test early.
// Only 100 seconds pass, so expiry plays no part and the count limit alone removes the first
// block.
TEST_F(OrphanPoolTest, HundredAndFirstBlockEvictsTheFirstReceived) {
    std::vector<Block> blocks;
    blocks.reserve(101);
    for (std::uint32_t i = 0; i < 101; ++i) {
        blocks.push_back(mined_on(made_up_hash(i), i));
    }
    for (std::uint32_t i = 0; i < 100; ++i) {
        ASSERT_EQ(outcome(pool.add(blocks[i], std::nullopt)), "pooled");
        clock.advance(1s);
    }
    ASSERT_EQ(outcome(pool.add(blocks[100], std::nullopt)), "pooled");
    EXPECT_EQ(pool.size(), 100u);
    EXPECT_FALSE(pool.contains(blocks[0].hash()));
    // That block was its parent's only child, so eviction must clear the parent's entry as well.
    EXPECT_TRUE(pool.children_of(made_up_hash(0)).empty());
    for (std::uint32_t i = 1; i <= 100; ++i) {
        EXPECT_TRUE(pool.contains(blocks[i].hash()));
    }
}

TEST_F(OrphanPoolTest, OnePeerHoldsAtMostAQuarterOfThePool) {
    for (std::uint32_t i = 0; i < 25; ++i) {
        ASSERT_EQ(outcome(pool.add(mined_on(made_up_hash(0), i), "10.0.0.1:9000")), "pooled");
    }
    // The 26th block from the same peer: a quarter of 100 places is 25, and those are taken.
    Block refused = mined_on(made_up_hash(0), 25);
    // Capture starts before the add and at debug level, because the rejection is logged as DEBUG.
    talyx::testing::LogCapture log(runtime::log::Level::debug);
    auto result = pool.add(refused, "10.0.0.1:9000");
    EXPECT_NE(log.text().find("DEBUG ORPHAN_REJECTED reason=peer_limit_exceeded "
                              "peer_id=10.0.0.1:9000 count=25 max=25"),
              std::string::npos)
        << log.text();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              ForkError(fork_error::TooManyOrphansFromPeer{"10.0.0.1:9000", 25, 25}));
    EXPECT_EQ(result.error().message(),
              "too many orphans from peer: 10.0.0.1:9000 has 25 orphans (max: 25)");
    EXPECT_EQ(pool.size(), 25u);

    // Other peers and blocks without a peer are not affected.
    EXPECT_EQ(outcome(pool.add(mined_on(made_up_hash(0), 26), "10.0.0.2:9000")), "pooled");
    // The refused block itself now gets in, so the refusal was tied to the peer and left no mark
    // on the block.
    EXPECT_EQ(outcome(pool.add(refused, std::nullopt)), "pooled");
    // Taking one of the peer's blocks frees a place for it.
    pool.take(pool.children_of(made_up_hash(0)).front());
    EXPECT_EQ(outcome(pool.add(mined_on(made_up_hash(0), 27), "10.0.0.1:9000")), "pooled");
}

TEST_F(OrphanPoolTest, SizeCountsTheSignaturesHeld) {
    Block block = mined_with_signature(1, 4'627);
    ASSERT_TRUE(pool.add(block, std::nullopt));
    const std::uint64_t estimate = pool.total_bytes();
    EXPECT_GT(estimate, 4'627u);
    // The header, the transaction and its input may add less than 1,024 bytes to the signature. A
    // range is used so that the test does not depend on exact record sizes.
    EXPECT_LT(estimate, 4'627u + 1'024u);
    // The entry reports the same size that was added to the total, so taking it brings the total
    // back to zero.
    EXPECT_EQ(pool.take(block.hash())->size_estimate, estimate);
    EXPECT_EQ(pool.total_bytes(), 0u);
}

TEST_F(OrphanPoolTest, ByteLimitEvictsTheOldestUntilTheBlockFits) {
    // Two such blocks fill a little over 6/8 of the budget and fit; a third would reach 9/8.
    // Evicting one is enough, so the second block must survive.
    constexpr std::size_t kThreeEighths = OrphanPool::kMaxPoolBytes * 3 / 8;
    Block first = mined_with_signature(1, kThreeEighths);
    Block second = mined_with_signature(2, kThreeEighths);
    Block third = mined_with_signature(3, kThreeEighths);
    ASSERT_TRUE(pool.add(first, std::nullopt));
    clock.advance(1s);
    ASSERT_TRUE(pool.add(second, std::nullopt));
    clock.advance(1s);
    ASSERT_TRUE(pool.add(third, std::nullopt));

    EXPECT_FALSE(pool.contains(first.hash()));
    EXPECT_TRUE(pool.contains(second.hash()));
    EXPECT_TRUE(pool.contains(third.hash()));
    EXPECT_LE(pool.total_bytes(), OrphanPool::kMaxPoolBytes);
}

// Blocks of many empty transactions encode to a few bytes each but decode to whole records: the
// pool is bounded by what it holds in memory, so they cannot hold many times the budget.
TEST_F(OrphanPoolTest, ByteLimitCountsWhatDecodedBlocksHoldNotTheirEncodedLength) {
    constexpr std::size_t kTransactions = 10'000;
    constexpr std::uint32_t kBlocks = 8;
    std::vector<Hash256> hashes;
    for (std::uint32_t i = 0; i < kBlocks; ++i) {
        Block block = unmined(made_up_hash(i), i);
        block.transactions.resize(kTransactions);
        block = mined(std::move(block));
        if (i == 0) {
            // Confirms the premise: the encoding takes less than a tenth of the memory of the
            // transaction records. One block is enough to show it, as the others have the same
            // shape.
            EXPECT_LT(primitives::encoding::encode_block(block).size() * 10,
                      kTransactions * sizeof(primitives::Transaction));
        }
        // Recorded now because the next line moves the block into the pool.
        hashes.push_back(block.hash());
        ASSERT_EQ(outcome(pool.add(std::move(block), "peer-" + std::to_string(i))), "pooled");
        clock.advance(1s);
    }
    EXPECT_LE(pool.total_bytes(), OrphanPool::kMaxPoolBytes);
    // A lower bound on the accounting: each pooled block must be charged for at least its 10,000
    // records. A total based on encoded length would fall short.
    EXPECT_GE(pool.total_bytes(), pool.size() * kTransactions * sizeof(primitives::Transaction));
    // The eight adds succeeded, so a smaller pool means that earlier blocks were evicted.
    EXPECT_LT(pool.size(), kBlocks);
    // The oldest made room.
    EXPECT_FALSE(pool.contains(hashes.front()));
    EXPECT_TRUE(pool.contains(hashes.back()));
}

TEST_F(OrphanPoolTest, BlockLargerThanThePoolIsRefusedWithoutEvictingAnything) {
    Block small = mined_on(made_up_hash(0), 1);
    ASSERT_TRUE(pool.add(small, std::nullopt));
    // The signature alone equals the whole budget, so the block could not fit even in an empty
    // pool. The pool has to notice this before evicting, or the small block would be lost for
    // nothing.
    Block huge = mined_with_signature(2, OrphanPool::kMaxPoolBytes);

    auto result = pool.add(huge, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "orphan pool full");
    EXPECT_TRUE(pool.contains(small.hash()));
    EXPECT_EQ(pool.size(), 1u);
}

TEST_F(OrphanPoolTest, EntriesExpireAfterExactlyAnHour) {
    Block staying = mined_on(made_up_hash(0), 1);
    Block leaving = mined_on(made_up_hash(0), 2);
    // Added first although its salt is higher: age counts from arrival in the pool, not from the
    // block's timestamp.
    ASSERT_TRUE(pool.add(leaving, std::nullopt));
    clock.advance(100ms);
    ASSERT_TRUE(pool.add(staying, std::nullopt));

    // The next add sweeps: `leaving` is 3600 s old, `staying` 3599.9 s.
    clock.advance(3'599'900ms);
    // Has another parent, so the list checked below holds just the survivor. An age equal to the
    // limit already counts as expired.
    ASSERT_TRUE(pool.add(mined_on(made_up_hash(1), 3), std::nullopt));
    EXPECT_FALSE(pool.contains(leaving.hash()));
    EXPECT_TRUE(pool.contains(staying.hash()));
    EXPECT_EQ(pool.children_of(made_up_hash(0)), std::vector{staying.hash()});
}

TEST_F(OrphanPoolTest, SiblingsStayListedUnderTheirParentUntilTheLastLeaves) {
    Block elder = mined_on(made_up_hash(0), 1);
    Block younger = mined_on(made_up_hash(0), 2);
    ASSERT_TRUE(pool.add(elder, "a"));
    ASSERT_TRUE(pool.add(younger, "b"));
    // Siblings are listed in the order they were added.
    EXPECT_EQ(pool.children_of(made_up_hash(0)), (std::vector{elder.hash(), younger.hash()}));

    auto taken = pool.take(elder.hash());
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->block, elder);
    EXPECT_EQ(taken->peer, "a");
    // Taking removes the entry, so a second take of the same hash finds nothing.
    EXPECT_EQ(pool.take(elder.hash()), std::nullopt);
    EXPECT_EQ(pool.children_of(made_up_hash(0)), std::vector{younger.hash()});

    pool.remove(younger.hash());
    EXPECT_TRUE(pool.children_of(made_up_hash(0)).empty());
    EXPECT_EQ(pool.size(), 0u);
    EXPECT_EQ(pool.total_bytes(), 0u);
}

TEST_F(OrphanPoolTest, BlockAlreadyPooledIsKeptOnce) {
    Block block = mined_on(made_up_hash(0), 1);
    ASSERT_TRUE(pool.add(block, "a"));
    std::uint64_t bytes = pool.total_bytes();
    // Adding a duplicate succeeds but changes nothing: size, bytes and child list stay as they
    // were, and the first peer remains the recorded one.
    ASSERT_TRUE(pool.add(block, "b"));
    EXPECT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool.total_bytes(), bytes);
    EXPECT_EQ(pool.children_of(made_up_hash(0)), std::vector{block.hash()});
    EXPECT_EQ(pool.take(block.hash())->peer, "a");
}

// Thirty cheap orphans at the easiest target, six at a harder one and one harder still: the count
// compares decoded targets, so another encoding of the same target counts the same blocks.
TEST_F(OrphanPoolTest, CountsOrphansNoEasierThanATarget) {
    constexpr std::uint32_t kHarder = 0x1e7fffff;
    std::uint32_t salt = 0;
    // The salt runs on across calls, so the 37 blocks differ in parent and hash. They carry no
    // peer because 30 from one would pass its limit. A failed assertion leaves only this lambda,
    // so the size check after the calls is what stops the test.
    auto pool_at = [&](std::uint32_t bits, int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(pool.add(mined(unmined(made_up_hash(salt), salt, bits)), std::nullopt));
            ++salt;
        }
    };
    pool_at(kLaxBits, 30);
    pool_at(kDevnetEasiest, 6);
    pool_at(kHarder, 1);
    ASSERT_EQ(pool.size(), 37u);

    struct Case {
        std::uint32_t required;
        std::size_t expected;
    };
    // Counts accumulate from the hardest target down: 1 at the harder one, 1 + 6 = 7 at devnet's
    // easiest, 7 + 30 = 37 at the laxest. None reaches mainnet's.
    const Case cases[] = {
        {kLaxBits, 37},
        {kDevnetEasiest, 7},
        // 0x00ffff × 256^28 written with a longer mantissa.
        {0x1effff00, 7},
        {kHarder, 1},
        {kMainnetEasiest, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pool.count_no_easier_than(c.required), c.expected)
            << std::hex << "required 0x" << c.required;
    }
}

// With no entry to remove, the size and byte total must stay at zero rather than wrap around below
// it.
TEST_F(OrphanPoolTest, EvictingFromAnEmptyPoolDoesNothing) {
    pool.evict_oldest();
    EXPECT_EQ(pool.size(), 0u);
    EXPECT_EQ(pool.total_bytes(), 0u);
}

}  // namespace
}  // namespace talyx::node
