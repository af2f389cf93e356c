/*
 * Tests the block checks that need no chain: transaction count, sizes, timestamp, coinbase
 * position and output sums. structure_message starts each case from a fresh valid block, applies
 * one change and hands back the error text, or "passed". The time is passed in as a fixed number,
 * so only the last test depends on the machine's clock.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <talyx/consensus/block_validation.hpp>

#include "block_fixture.hpp"

namespace talyx::consensus {
namespace {

using namespace testing;

using Breakage = std::function<void(Block&)>;

std::string structure_message(const Breakage& breaks) {
    Block block = valid_block();
    // The block is not sealed again after the change, so its merkle root and nonce may no longer
    // fit. The structure check does not look at them.
    breaks(block);
    auto result = check_block_structure(block, kNow);
    return result ? "passed" : result.error().message();
}

// The genesis check ignores the chain context: hashes, merkle root and proof of work.
TEST(CheckBlockStructure, IgnoresTheHeaderHashes) {
    EXPECT_EQ(structure_message([](Block& b) {
                  b.header.merkle_root = Hash256{};
                  b.header.prev_block_hash = filled_hash(0xee);
                  b.header.difficulty_target = 0;
              }),
              "passed");
}

// Each case breaks one rule of a valid block; the rules are listed in the order they apply.
TEST(CheckBlockStructure, ReportsEachBrokenRule) {
    const std::pair<Breakage, std::string> cases[] = {
        {[](Block& b) { b.transactions.clear(); }, "invalid block: block has no transactions"},
        {[](Block& b) {
             // The valid block holds 3 transactions, so 9,998 are added to reach one above the
             // limit. At 74 bytes each the block stays under 1,000,000 bytes, so its size is not
             // what fails.
             for (std::uint64_t nonce = 3; b.transactions.size() < 10'001; ++nonce) {
                 b.transactions.push_back(transfer(nonce));
             }
         },
         "invalid block: block has too many transactions: 10001 (max: 10000)"},
        {[](Block& b) {
             // Each of the 40 added transfers is exactly at the single-transaction limit, so only
             // the block limit breaks: 80 + 3 * 74 + 4,000,000 = 4,000,302.
             for (std::uint64_t nonce = 100; nonce < 140; ++nonce) {
                 b.transactions.push_back(transfer_of_size(nonce, 100'000));
             }
         },
         "invalid block: block size 4000302 exceeds maximum 4000000"},
        {[](Block& b) { b.transactions[2] = transfer_of_size(2, 100'001); },
         "invalid block: transaction 2 size 100001 exceeds maximum 100000"},
        {[](Block& b) { b.header.timestamp = kNow + 601; },
         "invalid block: block timestamp 1700000601 is too far in future (now: 1700000000)"},
        {[](Block& b) { std::swap(b.transactions[0], b.transactions[2]); },
         "invalid block: first transaction is not coinbase"},
        {[](Block& b) { b.transactions.push_back(coinbase(1, 1)); },
         "invalid block: non-first coinbase transaction"},
        {[](Block& b) { overflow_outputs(b.transactions[1]); },
         "protocol error: primitives error: invalid amount: exceeds maximum supply: "
         "4200000000000000"},
    };
    for (const auto& [breaks, message] : cases) {
        SCOPED_TRACE(message);
        EXPECT_EQ(structure_message(breaks), message);
    }
}

TEST(CheckBlockStructure, AcceptsATimestampExactly600SecondsAhead) {
    EXPECT_EQ(structure_message([](Block& b) { b.header.timestamp = kNow + 600; }), "passed");
}

TEST(CheckBlockStructure, ClockNearItsLimitDoesNotWrap) {
    Block block = valid_block();
    // Adding 600 to this clock would wrap round to 599 and make the block look far in the future.
    EXPECT_TRUE(check_block_structure(block, ~std::uint64_t{0}));
}

TEST(CheckBlockStructure, WallClockEntryPointAcceptsAPastBlock) {
    EXPECT_TRUE(check_block_structure(valid_block()));
}

}  // namespace
}  // namespace talyx::consensus
