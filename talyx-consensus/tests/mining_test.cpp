/*
 * Checks the nonce search against a slow reference that hashes one header at a time. Some tests
 * use a target that about one header in 256 meets, to compare the solutions found; others use a
 * zero target, so that the search runs to its limit and its bookkeeping can be read off. A result
 * holds the nonce found or the next one to try, while the header keeps the last nonce tried.
 * Ranges are half-open, and after the last nonce of a range the timestamp is bumped and the range
 * starts over.
 */
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include <talyx/consensus/mining.hpp>
#include <talyx/consensus/proof_of_work.hpp>

#include "block_fixture.hpp"
#include "consensus/nonce_search.hpp"

namespace talyx::consensus {
namespace {

using primitives::BlockHeader;
using testing::filled_hash;

// About one header in 256 meets this target.
constexpr std::uint32_t kMiningBits = 0x1fffffff;
// Only the all-zero hash would meet a zero target.
constexpr std::uint32_t kZeroTargetBits = 0;

// Different merkle bytes give unrelated hashes, so a loop over them moves the first solution to
// different nonces.
BlockHeader header_with(std::uint32_t bits, std::uint8_t merkle_byte) {
    BlockHeader header;
    header.version = 1;
    header.prev_block_hash = filled_hash(0x11);
    header.merkle_root = filled_hash(merkle_byte);
    header.timestamp = 1'700'000'000;
    header.difficulty_target = bits;
    return header;
}

// The plain reading of the contract: one-shot header hashes, one nonce at a time.
std::optional<std::uint32_t> first_passing_nonce(BlockHeader header, std::uint32_t below) {
    for (std::uint32_t nonce = 0; nonce < below; ++nonce) {
        header.nonce = nonce;
        if (check_proof_of_work(header.hash(), header.difficulty_target)) {
            return nonce;
        }
    }
    return std::nullopt;
}

TEST(MineNonce, ALimitOfZeroTriesNothing) {
    BlockHeader header = header_with(kMiningBits, 1);
    // A nonce other than 0 shows that the header is left alone and not reset to the start of the
    // search.
    header.nonce = 77;
    const BlockHeader before = header;
    EXPECT_EQ(mine_nonce(header, 0), (NonceSearchResult{false, 0}));
    EXPECT_EQ(header, before);
}

// Headers whose first solutions fall on nonces of every residue modulo four, so every lane of a
// four-way hash is exercised.
TEST(MineNonce, FindsTheFirstPassingNonce) {
    for (std::uint8_t merkle_byte = 1; merkle_byte <= 12; ++merkle_byte) {
        SCOPED_TRACE(static_cast<int>(merkle_byte));
        BlockHeader header = header_with(kMiningBits, merkle_byte);
        const auto expected = first_passing_nonce(header, 100'000);
        // The result is dereferenced below, so the test has to stop here if the reference found
        // nothing.
        ASSERT_TRUE(expected.has_value());

        const BlockHeader before = header;
        EXPECT_EQ(mine_nonce(header), (NonceSearchResult{true, *expected}));
        EXPECT_EQ(header.nonce, *expected);
        // The solution lies in the first pass over the nonces, so the timestamp must not have been
        // bumped.
        EXPECT_EQ(header.timestamp, before.timestamp);
        EXPECT_TRUE(check_proof_of_work(header.hash(), header.difficulty_target));
    }
}

TEST(MineNonce, StopsAtTheLimitOnTheFirstUntriedNonce) {
    BlockHeader header = header_with(kZeroTargetBits, 1);
    // A limit of 3 tries nonces 0, 1 and 2, returns 3 as the next to try and leaves 2 in the
    // header. Limits 1 to 5 end the search before, on and after a group of four.
    for (std::uint64_t limit = 1; limit <= 5; ++limit) {
        SCOPED_TRACE(limit);
        BlockHeader searched = header;
        EXPECT_EQ(mine_nonce(searched, limit),
                  (NonceSearchResult{false, static_cast<std::uint32_t>(limit)}));
        EXPECT_EQ(searched.nonce, limit - 1);
        EXPECT_EQ(searched.timestamp, header.timestamp);
    }
}

TEST(MineNonce, ASolutionAtTheLastAllowedAttemptIsFound) {
    BlockHeader header = header_with(kMiningBits, 3);
    const auto expected = first_passing_nonce(header, 100'000);
    ASSERT_TRUE(expected.has_value());
    BlockHeader at_limit = header;
    // Nonces count from 0, so reaching nonce n takes n + 1 attempts. With n attempts the search
    // stops just before the solution and returns n as untried.
    EXPECT_EQ(mine_nonce(at_limit, *expected + 1), (NonceSearchResult{true, *expected}));
    BlockHeader short_of_it = header;
    EXPECT_EQ(mine_nonce(short_of_it, *expected), (NonceSearchResult{false, *expected}));
}

// A search in slices, each resumed where the last one stopped, finds what one call finds.
TEST(MineNonce, ResumedSlicesFindWhatOneSearchFinds) {
    for (std::uint8_t merkle_byte = 1; merkle_byte <= 6; ++merkle_byte) {
        SCOPED_TRACE(static_cast<int>(merkle_byte));
        BlockHeader whole = header_with(kMiningBits, merkle_byte);
        // Copied before the first search, which writes its solution into the header it is given.
        BlockHeader sliced = whole;
        const auto expected = mine_nonce(whole);
        NonceSearchResult slice{false, 0};
        int slices = 0;
        while (!slice.found) {
            // An unsuccessful slice returns the first untried nonce, which is where the next one
            // starts: 0, 7, 14 and so on. Resuming from the header's nonce would hash the last one
            // twice.
            slice = resume_nonce_search(sliced, slice.nonce, 7);
            ++slices;
        }
        EXPECT_EQ(slice, expected);
        EXPECT_EQ(sliced, whole);
        // Guards against a solution within the first seven nonces, where nothing would have been
        // resumed.
        EXPECT_GT(slices, 1);
    }
}

// Passes of 16 nonces stand in for the 2^32 of mining, which the public function uses.
constexpr std::uint64_t kSmallPass = 16;

TEST(NonceSearch, CountsAttemptsAcrossTheTimestampBump) {
    // The timestamp is bumped as soon as a pass is used up, not when the next nonce is tried: 16
    // attempts in a pass of 16 return nonce 0 with one bump, while the header still holds nonce
    // 15. With 3 * 16 + 1 = 49 attempts there are three bumps and nonce 0 is the last tried.
    const struct {
        std::uint64_t pass;
        std::uint64_t limit;
        NonceSearchResult result;
        std::uint32_t last_tried;
        std::uint32_t timestamp_bumps;
    } cases[] = {
        {kSmallPass, kSmallPass - 1, {false, 15}, 14, 0},
        {kSmallPass, kSmallPass, {false, 0}, 15, 1},
        {kSmallPass, kSmallPass + 3, {false, 3}, 2, 1},
        {kSmallPass, 3 * kSmallPass + 1, {false, 1}, 0, 3},
        // An odd pass ends on a single hash rather than a pair that runs past it.
        {5, 5 + 3, {false, 3}, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "pass " << c.pass << ", limit " << c.limit);
        BlockHeader header = header_with(kZeroTargetBits, 1);
        const std::uint32_t start = header.timestamp;
        EXPECT_EQ(search_nonce(header, 0, c.limit, {0, c.pass}), c.result);
        EXPECT_EQ(header.nonce, c.last_tried);
        EXPECT_EQ(header.timestamp, start + c.timestamp_bumps);
    }
}

TEST(NonceSearch, AResumedSliceCarriesOnIntoTheNextPass) {
    BlockHeader header = header_with(kZeroTargetBits, 1);
    const std::uint32_t start = header.timestamp;
    // Tries 14 and 15, bumps the timestamp, then tries 0, 1 and 2. The limit counts attempts on
    // both sides of the bump.
    EXPECT_EQ(search_nonce(header, 14, 5, {0, kSmallPass}), (NonceSearchResult{false, 3}));
    EXPECT_EQ(header.nonce, 2u);
    EXPECT_EQ(header.timestamp, start + 1);
}

TEST(NonceSearch, TheTimestampBumpSaturates) {
    BlockHeader header = header_with(kZeroTargetBits, 1);
    header.timestamp = std::numeric_limits<std::uint32_t>::max();
    // 35 attempts are two full passes and three more, so the bump is due twice. At the maximum the
    // timestamp stays put, where wrapping would take it to 0.
    EXPECT_EQ(search_nonce(header, 0, 2 * kSmallPass + 3, {0, kSmallPass}),
              (NonceSearchResult{false, 3}));
    EXPECT_EQ(header.timestamp, std::numeric_limits<std::uint32_t>::max());
}

// The search must hash the bumped timestamp, not the midstate of the first pass.
TEST(NonceSearch, FindsASolutionAfterTheBump) {
    constexpr std::uint32_t kPass = 4;
    int found_after_bump = 0;
    for (std::uint8_t merkle_byte = 1; merkle_byte <= 40; ++merkle_byte) {
        BlockHeader header = header_with(kMiningBits, merkle_byte);
        BlockHeader reference = header;
        std::optional<std::uint32_t> expected;
        // Moves the reference through the timestamps, four nonces each, until one passes. The
        // first hit is what the search must find.
        while (!(expected = first_passing_nonce(reference, kPass))) {
            ++reference.timestamp;
        }
        // Solved without a bump, so this header says nothing about the case under test.
        if (reference.timestamp == header.timestamp) {
            continue;
        }
        ++found_after_bump;
        SCOPED_TRACE(static_cast<int>(merkle_byte));
        // Counts the pass in which the solution lies, so the limit just covers it. A solution two
        // bumps on needs 3 passes, or 12 attempts.
        const std::uint64_t passes = reference.timestamp - header.timestamp + 1;
        EXPECT_EQ(search_nonce(header, 0, passes * kPass, {0, kPass}),
                  (NonceSearchResult{true, *expected}));
        EXPECT_EQ(header.timestamp, reference.timestamp);
        EXPECT_EQ(header.nonce, *expected);
    }
    // Without this the test would pass even if no header had needed a bump.
    EXPECT_GT(found_after_bump, 0);
}

// A stop already set tries nothing; one set while an unbounded search runs on a target no hash
// meets ends it.
TEST(NonceSearch, AStopFlagEndsTheSearchBeforeItsNextBatch) {
    constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
    BlockHeader header = header_with(kZeroTargetBits, 1);
    const BlockHeader before = header;
    // Declared before the thread that writes to it. Locals are destroyed in reverse order, so the
    // jthread joins while the flag still exists.
    std::atomic<bool> stop{true};
    EXPECT_EQ(resume_nonce_search(header, 9, kUnlimited, {}, &stop), (NonceSearchResult{false, 9}));
    EXPECT_EQ(header, before);

    stop = false;
    std::jthread stopper([&stop] {
        // Gives the search time to get going. Should the flag be set first all the same, the
        // result is still "not found".
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop = true;
    });
    // How far the search gets depends on the machine, so just the outcome is checked and not the
    // nonce.
    EXPECT_FALSE(resume_nonce_search(header, 0, kUnlimited, {}, &stop).found);
}

TEST(NonceShare, SharesAreDisjointEvenAndCoverEveryNonce) {
    // One past the largest nonce. It does not fit in 32 bits, so the ends of ranges are 64-bit.
    constexpr std::uint64_t kAll = std::uint64_t{1} << 32;
    for (const std::size_t parts : {1u, 2u, 3u, 7u, 8u, 64u}) {
        SCOPED_TRACE(parts);
        EXPECT_EQ(nonce_share(0, parts).begin, 0u);
        EXPECT_EQ(nonce_share(parts - 1, parts).end, kAll);
        for (std::size_t i = 0; i < parts; ++i) {
            const NonceRange share = nonce_share(i, parts);
            const std::uint64_t size = share.end - share.begin;
            // Sizes may differ by one when the division leaves a remainder: for 3 parts, two
            // shares hold 1,431,655,765 nonces and one holds one more.
            EXPECT_TRUE(size == kAll / parts || size == kAll / parts + 1) << i;
            if (i + 1 < parts) {
                // Each share starts where the one before it ends. Together with the first begin of
                // 0 and the last end of 2^32, this rules out gaps and overlaps.
                EXPECT_EQ(share.end, nonce_share(i + 1, parts).begin) << i;
            }
        }
    }
    // 2^32 / 8 is 2^29, so the second share runs from 2^29 to 2^30.
    EXPECT_EQ(nonce_share(1, 8), (NonceRange{1u << 29, 2 * (std::uint64_t{1} << 29)}));
}

// The first passing nonce of a share, one header hash at a time, as one thread of the split
// search must find it.
TEST(NonceShare, ASearchWithinAShareFindsItsFirstPassingNonce) {
    int found = 0;
    for (std::uint8_t merkle_byte = 1; merkle_byte <= 8; ++merkle_byte) {
        SCOPED_TRACE(static_cast<int>(merkle_byte));
        const BlockHeader header = header_with(kMiningBits, merkle_byte);
        // The start is odd and above 2^31, so the search may rely neither on an even first nonce
        // nor on a signed one.
        const NonceRange share{4'000'000'001u, 4'000'000'001u + 5'000};
        std::optional<std::uint32_t> expected;
        for (std::uint64_t nonce = share.begin; nonce < share.end && !expected; ++nonce) {
            BlockHeader tried = header;
            tried.nonce = static_cast<std::uint32_t>(nonce);
            if (check_proof_of_work(tried.hash(), tried.difficulty_target)) {
                expected = tried.nonce;
            }
        }
        if (!expected) {
            continue;
        }
        ++found;
        BlockHeader searched = header;
        // The limit equals the size of the share, so a solution anywhere in it is found before the
        // timestamp is bumped.
        EXPECT_EQ(resume_nonce_search(searched, share.begin, 5'000, share),
                  (NonceSearchResult{true, *expected}));
        EXPECT_EQ(searched.nonce, *expected);
        EXPECT_EQ(searched.timestamp, header.timestamp);
    }
    EXPECT_GT(found, 0);
}

// After its last nonce a share starts again at its first, under the next timestamp.
TEST(NonceShare, AnExhaustedShareBumpsTheTimestampAndStartsAgainAtItsBeginning) {
    // In the first case 7 attempts cover 10 to 14, then 10 and 11 under the next timestamp,
    // leaving 12 as the next to try. The last case ends at 2^32: after 0xffffffff it must return
    // to 0xfffffff0, not to 0 as a plain 32-bit increment would.
    const struct {
        NonceRange share;
        std::uint32_t first;
        std::uint64_t limit;
        NonceSearchResult result;
        std::uint32_t last_tried;
        std::uint32_t timestamp_bumps;
    } cases[] = {
        {{10, 15}, 10, 7, {false, 12}, 11, 1},
        {{10, 15}, 13, 2, {false, 10}, 14, 1},
        {{10, 19}, 10, 9, {false, 10}, 18, 1},
        {{0xfffffff0u, std::uint64_t{1} << 32},
         0xfffffffeu,
         5,
         {false, 0xfffffff3u},
         0xfffffff2u,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.share.begin << ".." << c.share.end << " from "
                                          << c.first << ", limit " << c.limit);
        BlockHeader header = header_with(kZeroTargetBits, 1);
        const std::uint32_t start = header.timestamp;
        EXPECT_EQ(resume_nonce_search(header, c.first, c.limit, c.share), c.result);
        EXPECT_EQ(header.nonce, c.last_tried);
        EXPECT_EQ(header.timestamp, start + c.timestamp_bumps);
    }
}

}  // namespace
}  // namespace talyx::consensus
