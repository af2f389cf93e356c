/*
 * Runs validate_block on a block that passes and on altered ones, pinning the error texts, the
 * order of the rules and the inclusive limits. A case gets a fresh context and block from the
 * fixture by reference and changes them, and validation_message turns the verdict into a string to
 * compare. Changes to transactions or to hashed header fields are followed by seal where the
 * merkle root and proof of work must hold again, so that the intended rule is the one reported.
 * Later tests cover the 32-bit reading of the clock, the overload without a time argument and the
 * replacement of recent timestamps.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <talyx/consensus/block_validation.hpp>
#include <talyx/consensus/proof_of_work.hpp>

#include "block_fixture.hpp"

namespace talyx::consensus {
namespace {

using namespace testing;

using ContextBreakage = std::function<void(BlockValidationContext&, Block&)>;

// The number in rule is the position in the order of checks, and the string labels the trace of a
// failing case. Two cases share number 6 because the coinbase rule can fail on the value or on the
// sum of the outputs.
struct RuleCase {
    std::string rule;
    ContextBreakage breaks;
    std::string message;
};

// Builds a new context and block on each call, so no case sees what another one changed. The
// change is applied before validation, and success is mapped to "passed" so that both outcomes can
// be compared as strings.
std::string validation_message(const ContextBreakage& breaks, std::uint64_t now = kNow) {
    BlockValidationContext context = valid_context();
    Block block = valid_block();
    breaks(context, block);
    auto result = validate_block(context, block, now);
    return result ? "passed" : result.error().message();
}

TEST(ValidateBlock, TheFixturePassesEveryRule) {
    // Baseline for the cases below: if the unchanged pair failed, their errors could stem from the
    // fixture and not from the rule they name.
    EXPECT_EQ(validation_message([](auto&, auto&) {}), "passed");
}

// What follows validation uses these instead of hashing the transactions again.
TEST(ValidateBlock, AValidBlockHandsBackItsTxidsInBlockOrder) {
    Block block = valid_block();
    auto txids = validate_block(valid_context(), block, kNow);
    ASSERT_TRUE(txids) << txids.error().message();
    EXPECT_EQ(*txids, (std::vector{block.transactions[0].txid(), block.transactions[1].txid(),
                                   block.transactions[2].txid()}));
}

// Each case breaks one rule of a valid block; the rules are listed in the order they apply.
TEST(ValidateBlock, ReportsEachBrokenRule) {
    const RuleCase cases[] = {
        {"1 no transactions", [](auto&, Block& b) { b.transactions.clear(); },
         "invalid block: block has no transactions"},
        {"2 previous hash",
         [](auto&, Block& b) {
             // The context expects 32 sevens, so the bytes 0 to 31 mismatch and also show the
             // order in which the message prints them. No seal is needed, because this rule comes
             // before the merkle root and the proof of work.
             for (std::uint8_t i = 0; i < 32; ++i) {
                 b.header.prev_block_hash.bytes[i] = i;
             }
         },
         "invalid block: previous hash mismatch: expected Hash256([7, 7, 7, 7, 7, 7, 7, 7, 7, 7, "
         "7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7]), got Hash256([0, 1, "
         "2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, "
         "26, 27, 28, 29, 30, 31])"},
        {"3 merkle root", [](auto&, Block& b) { b.header.merkle_root.bytes[31] ^= 1; },
         "invalid block: merkle root mismatch"},
        {"4 coinbase first",
         [](auto&, Block& b) {
             // The swap reorders the txids under the merkle root. Without the seal, rule 3 would
             // report a mismatch before rule 4 is reached.
             std::swap(b.transactions[0], b.transactions[1]);
             seal(b);
         },
         "invalid block: first transaction is not coinbase"},
        {"5 one coinbase",
         [](auto&, Block& b) {
             // Appended at the end, so the first transaction is still a coinbase and rule 4
             // passes.
             b.transactions.push_back(coinbase(kHeight + 1, 1));
             seal(b);
         },
         "invalid block: multiple coinbase transactions"},
        {"6 coinbase value",
         [](auto&, Block& b) {
             // One above the reward of 4995002474 at height 100, the smallest excess that fails,
             // hence the difference of 1 sat in the text.
             b.transactions[0].outputs[0].value = Amount::unchecked(4'995'002'475);
             seal(b);
         },
         "invalid block: coinbase value 4995002475 exceeds block reward 4995002474 at height 100 "
         "(diff: 1 sat). Fees are validated separately by the node state validator."},
        {"6 coinbase output sum",
         [](auto&, Block& b) {
             // The sum fails before it can be compared with the reward, so the amount error comes
             // back in place of an "invalid block" text.
             overflow_outputs(b.transactions[0]);
             seal(b);
         },
         "protocol error: primitives error: invalid amount: exceeds maximum supply: "
         "4200000000000000"},
        {"7 coinbase height",
         [](auto&, Block& b) {
             // 2^32 + 101 is 4294967397. Its low 32 bits are 101, not the height 100, so it fails,
             // and the message prints the whole 64-bit nonce. The boundary test below passes 2^32
             // + 100.
             b.transactions[0].nonce = (std::uint64_t{1} << 32) + kHeight + 1;
             seal(b);
         },
         "invalid block: coinbase height mismatch: expected 100, got 4294967397"},
        {"8 duplicate txid",
         [](auto&, Block& b) {
             // An exact copy has the same txid as the original. It is not a coinbase, so rule 5
             // stays satisfied.
             b.transactions.push_back(b.transactions[1]);
             seal(b);
         },
         "invalid block: duplicate transaction in block"},
        {"9 future timestamp",
         [](auto&, Block& b) {
             b.header.timestamp = kNow + 601;
             seal(b);
         },
         "invalid block: block timestamp 1700000601 is more than 600 seconds in the future (now: "
         "1700000000)"},
        {"10 median time past",
         [](BlockValidationContext& c, auto&) {
             // Sorted, the offsets from kNow are -20, -10, 0 and +10. With four entries the upper
             // of the two middle ones is the median, here kNow itself, and a block timestamp equal
             // to the median is rejected. The mean of the middle two would be kNow - 5 and would
             // let the block pass.
             c = c.with_recent_timestamps({kNow - 10, kNow, kNow + 10, kNow - 20});
         },
         "invalid block: block timestamp 1700000000 ≤ median past time 1700000000 (MTP "
         "violation)"},
        {"11 block size",
         [](auto&, Block& b) {
             // Forty transactions of 100,000 bytes make 4,000,000, and the remaining 302 bytes of
             // the block push it over the limit. The nonces differ so that the duplicate rule does
             // not fire first.
             for (std::uint64_t nonce = 100; nonce < 140; ++nonce) {
                 b.transactions.push_back(transfer_of_size(nonce, 100'000));
             }
             seal(b);
         },
         "invalid block: block size 4000302 exceeds maximum 4000000"},
        {"12 transaction count",
         [](auto&, Block& b) {
             // The block starts with three transactions, so this adds 9,998 with nonces 3 to
             // 10,000. They must be small enough to keep the block under the byte limit, since
             // rule 11 is checked before the count.
             for (std::uint64_t nonce = 3; b.transactions.size() < 10'001; ++nonce) {
                 b.transactions.push_back(transfer(nonce));
             }
             seal(b);
         },
         "invalid block: transaction count 10001 exceeds maximum 10000"},
        {"13 transaction size",
         [](auto&, Block& b) {
             b.transactions[2] = transfer_of_size(2, 100'001);
             seal(b);
         },
         "invalid block: transaction size 100001 exceeds maximum 100000"},
        {"14 output sums",
         [](auto&, Block& b) {
             // Overflows a transaction that is not the coinbase, so the coinbase sum of rule 6
             // succeeds and the error arises at rule 14.
             overflow_outputs(b.transactions[2]);
             seal(b);
         },
         "protocol error: primitives error: invalid amount: exceeds maximum supply: "
         "4200000000000000"},
        {"15 proof of work",
         [](auto&, Block& b) {
             // Moves on to a nonce whose hash misses the target. Sealing afterwards would undo
             // this, and the merkle root does not depend on the nonce.
             while (check_proof_of_work(b.header.hash(), b.header.difficulty_target)) {
                 ++b.header.nonce;
             }
         },
         "invalid block: proof-of-work check failed"},
        {"16 expected target",
         [](BlockValidationContext& c, auto&) { c.expected_bits = 0x0000abcd; },
         "invalid block: difficulty target mismatch: expected 0x0000abcd, got 0x1fffffff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(validation_message(c.breaks), c.message);
    }
}

TEST(ValidateBlock, TheEarliestBrokenRuleDecides) {
    // The changes are written from the last rule to the first, and the earliest in checking order,
    // the coinbase height, must win. The single seal comes last because it has to cover them
    // together.
    EXPECT_EQ(validation_message([](BlockValidationContext& c, Block& b) {
                  c.expected_bits = 0x1d00ffff;                      // rule 16
                  b.transactions[2] = transfer_of_size(2, 100'001);  // rule 13
                  b.header.timestamp = kNow + 601;                   // rule 9
                  b.transactions[0].nonce = kHeight + 1;             // rule 7
                  seal(b);
              }),
              "invalid block: coinbase height mismatch: expected 100, got 101");
}

TEST(ValidateBlock, ReportsAFailedOutputSumAsProtocolError) {
    BlockValidationContext context = valid_context();
    Block block = valid_block();
    overflow_outputs(block.transactions[1]);
    seal(block);
    auto result = validate_block(context, block, kNow);
    ASSERT_FALSE(result);
    // Checks the error's variant, where the table above compares only its text.
    EXPECT_TRUE(result.error().is<consensus_error::Protocol>());
}

// Changes that keep the block valid: the limits are inclusive and absent context skips rules.
TEST(ValidateBlock, AcceptsTheBoundaries) {
    const std::pair<std::string, ContextBreakage> cases[] = {
        {"timestamp exactly 600 s ahead",
         [](auto&, Block& b) {
             b.header.timestamp = kNow + 600;
             seal(b);
         }},
        {"timestamp one above the median",
         [](BlockValidationContext& c, auto&) {
             // The sorted offsets are -2, -1 and +5, so the median is kNow - 1 and the block's
             // timestamp kNow is just above it.
             c = c.with_recent_timestamps({kNow - 1, kNow + 5, kNow - 2});
         }},
        {"no recent timestamps",
         [](BlockValidationContext& c, Block& b) {
             // With an empty list there is no median to exceed, and since the clock rule limits
             // only the future, even a timestamp of 0 passes.
             c = c.with_recent_timestamps({});
             b.header.timestamp = 0;
             seal(b);
         }},
        {"coinbase below the reward",
         [](auto&, Block& b) {
             b.transactions[0].outputs[0].value = Amount::unchecked(1);
             seal(b);
         }},
        {"coinbase height in the low 32 bits of the nonce",
         [](auto&, Block& b) {
             b.transactions[0].nonce = (std::uint64_t{1} << 32) + kHeight;
             seal(b);
         }},
        {"transaction of exactly the size limit",
         [](auto&, Block& b) {
             b.transactions[2] = transfer_of_size(2, 100'000);
             seal(b);
         }},
        {"no proof-of-work test",
         [](BlockValidationContext& c, Block& b) {
             c.check_pow = false;
             // Searches for a failing nonce first, so that the pass proves the test was skipped
             // and not that the hash happened to meet the target.
             while (check_proof_of_work(b.header.hash(), b.header.difficulty_target)) {
                 ++b.header.nonce;
             }
         }},
        {"no expected target",
         [](BlockValidationContext& c, Block& b) {
             // The block now carries a target other than the fixture's 0x1fffffff. It is still
             // held to that target by the proof-of-work rule, hence the seal after the change.
             c.expected_bits.reset();
             b.header.difficulty_target = 0x1f7fffff;
             seal(b);
         }},
    };
    for (const auto& [name, keeps_valid] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(validation_message(keeps_valid), "passed");
    }
}

TEST(ValidateBlock, ReadsTheClockAsThirtyTwoBitSeconds) {
    // The low 32 bits of this time are 5, so the latest accepted timestamp is 5 + 600 = 605.
    // Compared in 64 bits, 606 would lie far in the past and pass.
    const std::uint64_t now = (std::uint64_t{1} << 32) + 5;
    auto timestamp_at = [](std::uint32_t timestamp) {
        return [timestamp](BlockValidationContext& c, Block& b) {
            // Clears the list so that the median rule cannot reject these small timestamps.
            c = c.with_recent_timestamps({});
            b.header.timestamp = timestamp;
            seal(b);
        };
    };
    EXPECT_EQ(validation_message(timestamp_at(605), now), "passed");
    EXPECT_EQ(validation_message(timestamp_at(606), now),
              "invalid block: block timestamp 606 is more than 600 seconds in the future (now: "
              "5)");
}

TEST(ValidateBlock, WallClockEntryPointRejectsABlockFromTheFarFuture) {
    Block block = valid_block();
    block.header.timestamp = 0xFFFF'FFFF;
    seal(block);
    auto result = validate_block(valid_context(), block);
    ASSERT_FALSE(result);
    // Only the start of the text is compared, because the rest contains the current time.
    EXPECT_TRUE(result.error().message().starts_with(
        "invalid block: block timestamp 4294967295 is more than 600 seconds in the future"));
}

TEST(BlockValidationContext, WithRecentTimestampsReplacesOnlyTheList) {
    const BlockValidationContext context(1, filled_hash(3), 9, false);
    EXPECT_TRUE(context.recent_timestamps.empty());
    // The second call replaces {1, 2} and does not append to it. Putting the empty list back must
    // then give a context equal to the first, which shows that the other fields were carried over.
    BlockValidationContext updated =
        context.with_recent_timestamps({1, 2}).with_recent_timestamps({3});
    EXPECT_EQ(updated.recent_timestamps, std::vector<std::uint64_t>{3});
    EXPECT_EQ(updated.with_recent_timestamps({}), context);
}

}  // namespace
}  // namespace talyx::consensus
