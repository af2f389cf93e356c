/*
 * Drives the transaction pool through admission, replacement by fee, eviction, expiry, removal,
 * listing and fee statistics, then through saving to and loading from a snapshot file. Each test
 * builds its own pools from a fixture that supplies the limits and a fake clock, so time moves
 * only when a test advances it. Refusals are checked twice over: the exact error, and the pool's
 * contents and byte total, which must be as they were before. The snapshot tests extend the
 * fixture with a directory and a validator, because loading puts every stored transaction through
 * validation again and takes the fee from there.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <talyx/node/mempool.hpp>
#include <talyx/primitives/encoding.hpp>
#include <talyx/testing/fake_clock.hpp>
#include <talyx/testing/log_capture.hpp>
#include <talyx/testing/pool_transactions.hpp>
#include <talyx/testing/temp_dir.hpp>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The two conditions are nested because a preprocessor that lacks __has_feature cannot parse the
// call, even behind a false "&&". Without this macro the allocation test at the end still runs,
// but measures nothing.
#define TALYX_TEST_HAS_ASAN 1
#endif
#endif

#ifdef TALYX_TEST_HAS_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace talyx::node {
namespace {

using primitives::Amount;
using primitives::Transaction;
using primitives::TxInput;
using primitives::TxOutput;
using primitives::TxType;
using testing::FakeClock;
using testing::hash_of;
using testing::Spend;
using testing::transfer;
using namespace std::chrono_literals;

namespace error = mempool_error;

// Has no inputs and takes any value, even one under the dust limit, which the coinbase row of
// AdmissionRules needs.
Transaction coinbase(std::uint64_t height, std::uint64_t value) {
    Transaction tx;
    tx.version = 1;
    tx.tx_type = TxType::coinbase;
    tx.nonce = height;
    tx.outputs.push_back(TxOutput{Amount::unchecked(value), hash_of(7)});
    return tx;
}

// Folds success and failure into one string, so that a failed comparison prints the pool's reason.
std::string outcome(const MempoolResult<void>& result) {
    return result ? "admitted" : result.error().message();
}

// Sorted, so that tests can compare contents without depending on the order in which the pool
// keeps its entries. Expected lists of more than one id go through sorted() below for the same
// reason.
std::vector<Hash256> txids_in_pool(const Mempool& pool) {
    std::vector<Hash256> txids;
    for (const auto& [txid, entry] : pool.entries()) {
        txids.push_back(txid);
    }
    std::ranges::sort(txids);
    return txids;
}

std::vector<Hash256> sorted(std::vector<Hash256> txids) {
    std::ranges::sort(txids);
    return txids;
}

class MempoolTest : public ::testing::Test {
  protected:
    // The defaults lie far above what the tests put in, so a test meets only the limit it lowers
    // itself. All pools of one test read the same clock.
    Mempool make_pool(std::uint64_t max_bytes = 10'000'000, std::uint64_t max_count = 10'000) {
        return Mempool(max_bytes, max_count, clock.source());
    }

    // Admits tx at the given fee rate per canonical byte.
    static void admit(Mempool& pool, const Transaction& tx, std::uint64_t fee_rate) {
        // The fee is an exact multiple of the size, so the rounding up of fee rates never blurs
        // the rate a test asks for: 5 on 200 bytes is a fee of 1,000 and a rate of 5. A failed
        // ASSERT returns from this helper only; the calling test carries on.
        ASSERT_EQ(outcome(pool.add_transaction(tx, fee_rate * tx.canonical_size())), "admitted");
    }

    FakeClock clock;
};

TEST_F(MempoolTest, FeeRateIsTheFeePerCanonicalByteRoundedUp) {
    struct Case {
        std::uint64_t fee, size, fee_rate;
    };
    // 250 on 100 bytes is 2.5 and becomes 3. A single unit over an exact multiple is enough for
    // the next rate: 7,369 on 7,369 bytes is 1, 7,370 is 2.
    for (const Case& c : {Case{250, 100, 3}, Case{100, 100, 1}, Case{101, 100, 2},
                          Case{7'369, 7'369, 1}, Case{7'370, 7'369, 2}}) {
        SCOPED_TRACE(::testing::Message() << c.fee << " on " << c.size << " bytes");
        Mempool pool = make_pool();
        Transaction tx = transfer(1, c.size);
        ASSERT_EQ(outcome(pool.add_transaction(tx, c.fee)), "admitted");
        const MempoolEntry& entry = pool.entries().at(tx.txid());
        EXPECT_EQ(entry.size, c.size);
        EXPECT_EQ(entry.fee, c.fee);
        EXPECT_EQ(entry.fee_rate, c.fee_rate);
        EXPECT_EQ(pool.total_bytes(), c.size);
    }
}

TEST_F(MempoolTest, AdmissionRules) {
    struct Case {
        std::string name;
        Transaction tx;
        std::uint64_t fee;
        // Rows that end after the fee get these defaults: roomy limits and an expected admission.
        std::uint64_t max_bytes = 10'000'000;
        std::uint64_t max_count = 10'000;
        std::optional<MempoolError> error = std::nullopt;
        std::string text = "admitted";
    };
    // Each refused row breaks one rule and keeps clear of the others. The dust rows pay 200 on 200
    // bytes, just the minimum rate of 1, and the transaction of 1,001 bytes pays a rate of 100, so
    // that it fails for room and not for price. The dust limit is 546 and the size limit 100,000
    // bytes, both tested on either side of the edge.
    const std::vector<Case> cases = {
        {"zero fee", transfer(1, 100), 0, 10'000'000, 10'000, error::FeeTooLow{0, 1},
         "fee rate 0 sat/byte is below minimum 1 sat/byte"},
        {"output of 545 is dust", transfer(1, 200, {}, {545}), 200, 10'000'000, 10'000,
         error::DustOutput{545}, "output value 545 sat is below dust limit"},
        {"first dust output is named", transfer(1, 200, {}, {1'000, 10, 5}), 200, 10'000'000,
         10'000, error::DustOutput{10}, "output value 10 sat is below dust limit"},
        {"output of 546 passes", transfer(1, 200, {}, {546}), 200},
        {"100,000 bytes pass", transfer(1, 100'000), 100'000},
        {"100,001 bytes are too many", transfer(1, 100'001), 100'001, 10'000'000, 10'000,
         error::TransactionTooLarge{100'001, 100'000},
         "transaction too large: 100001 bytes (maximum: 100000)"},
        {"a coinbase skips the dust rule and the floor", coinbase(3, 1), 0},
        {"no room at a count limit of 0", transfer(1, 200), 2'000, 10'000'000, 0,
         error::TooManyTransactions{0, 0}, "mempool full: 0 transactions (maximum: 0)"},
        {"larger than an empty pool", transfer(1, 1'001), 100'100, 1'000, 10'000,
         error::TooLarge{1'001, 1'000}, "mempool full: size 1001 bytes (maximum: 1000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mempool pool = make_pool(c.max_bytes, c.max_count);
        auto result = pool.add_transaction(c.tx, c.fee);
        EXPECT_EQ(outcome(result), c.text);
        // Only refusals have more to check: the typed error beside its text, and a pool left
        // empty.
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.error);
            EXPECT_TRUE(pool.entries().empty());
        }
    }
}

TEST_F(MempoolTest, AdmittingTheSameTransactionTwiceFails) {
    Mempool pool = make_pool();
    Transaction tx = transfer(1, 300);
    admit(pool, tx, 2);
    // The second offer pays 10,000 on 300 bytes, a rate of 34 against 2, and would pass as a
    // replacement. Being the same transaction, it is refused all the same, and the first fee of 2
    // * 300 = 600 stays.
    auto again = pool.add_transaction(tx, 10'000);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), MempoolError(error::AlreadyInMempool{}));
    EXPECT_EQ(again.error().message(), "transaction already in mempool");
    EXPECT_EQ(pool.entries().at(tx.txid()).fee, 600u);
}

TEST_F(MempoolTest, FeeFloorRisesAsThePoolFills) {
    struct Case {
        std::uint64_t filled, floor;
    };
    // The floor depends on the share of the byte limit in use: 1 below half, 2 from 50%, 4 from
    // 75% and 8 from 90%. With a limit of 1,000 the steps fall at 500, 750 and 900 bytes, and each
    // is tested one byte short as well.
    for (const Case& c :
         {Case{499, 1}, Case{500, 2}, Case{749, 2}, Case{750, 4}, Case{899, 4}, Case{900, 8}}) {
        SCOPED_TRACE(::testing::Message() << c.filled << " of 1000 bytes");
        Mempool pool = make_pool(1'000);
        EXPECT_EQ(pool.dynamic_min_fee_rate(), 1u);
        admit(pool, transfer(1, c.filled), 100);
        EXPECT_EQ(pool.dynamic_min_fee_rate(), c.floor);
    }
    // A byte limit of 0 leaves no share to work out; the floor is then the plain minimum.
    EXPECT_EQ(make_pool(0).dynamic_min_fee_rate(), 1u);
}

TEST_F(MempoolTest, AdmissionAppliesTheRaisedFloor) {
    Mempool pool = make_pool(1'000);
    // Half the limit is now in use, which raises the floor to 2: the next transaction, at a rate
    // of 1, is refused and one at 2 gets in.
    admit(pool, transfer(1, 500), 100);
    EXPECT_EQ(pool.add_transaction(transfer(2, 100), 100).error(),
              MempoolError(error::FeeTooLow{1, 2}));
    admit(pool, transfer(3, 100), 2);
}

TEST_F(MempoolTest, ReplacementMustPayTenPercentAndAtLeastOneMorePerByte) {
    struct Case {
        std::uint64_t old_rate, new_rate;
        std::optional<std::uint64_t> refused_below;
    };
    // The rate needed is the old one plus 10% rounded down, or plus 1 if that is more. From 5 it
    // is 6, since 5.5 rounds down to 5; from 19 it is 20, as 20.9 rounds down; from 20 it is 22
    // and from 100 it is 110. An empty last field means that the replacement goes through.
    for (const Case& c :
         {Case{1, 1, 2}, Case{1, 2, {}}, Case{5, 5, 6}, Case{5, 6, {}}, Case{9, 10, {}},
          Case{10, 10, 11}, Case{10, 11, {}}, Case{19, 20, {}}, Case{20, 21, 22}, Case{20, 22, {}},
          Case{100, 109, 110}, Case{100, 110, {}}}) {
        SCOPED_TRACE(::testing::Message() << c.old_rate << " replaced at " << c.new_rate);
        Mempool pool = make_pool();
        Spend shared{hash_of(42), 3};
        Transaction old_tx = transfer(1, 200, {shared});
        // The shared outpoint comes second, so a conflict has to be found on an input other than
        // the first. The new transaction is also larger, which shows that rates count and not
        // total fees: at 109 on 300 bytes it pays 32,700 against the old 20,000 and is still
        // refused.
        Transaction new_tx = transfer(2, 300, {Spend{hash_of(43), 0}, shared});
        admit(pool, old_tx, c.old_rate);

        auto result = pool.add_transaction(new_tx, c.new_rate * 300);
        if (c.refused_below) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), MempoolError(error::InsufficientFeeForReplacement{
                                          c.new_rate, *c.refused_below}));
            // Refused, the old entry must still be there with its bytes; accepted, it must be gone
            // and its bytes with it.
            EXPECT_EQ(txids_in_pool(pool), std::vector{old_tx.txid()});
            EXPECT_EQ(pool.total_bytes(), 200u);
        } else {
            ASSERT_TRUE(result);
            EXPECT_EQ(txids_in_pool(pool), std::vector{new_tx.txid()});
            EXPECT_EQ(pool.total_bytes(), 300u);
        }
    }
    EXPECT_EQ(MempoolError(error::InsufficientFeeForReplacement{10, 11}).message(),
              "replacement fee rate 10 sat/byte must be at least 11 sat/byte (10% bump required)");
}

TEST_F(MempoolTest, ReplacementMustOutbidEveryConflict) {
    Mempool pool = make_pool();
    Transaction cheap = transfer(1, 200, {Spend{hash_of(1), 0}});
    Transaction dear = transfer(2, 200, {Spend{hash_of(2), 0}});
    admit(pool, cheap, 5);
    admit(pool, dear, 20);
    Transaction both = transfer(3, 300, {Spend{hash_of(1), 0}, Spend{hash_of(2), 0}});

    // 21 is plenty against the conflict at 5 but short of the 22 that the one at 20 calls for.
    // Neither may be removed, not even the one that was outbid.
    EXPECT_EQ(pool.add_transaction(both, 21 * 300).error(),
              MempoolError(error::InsufficientFeeForReplacement{21, 22}));
    EXPECT_EQ(txids_in_pool(pool), sorted({cheap.txid(), dear.txid()}));

    admit(pool, both, 22);
    EXPECT_EQ(txids_in_pool(pool), std::vector{both.txid()});
    // The replacement now owns both outpoints.
    EXPECT_EQ(pool.add_transaction(transfer(4, 200, {Spend{hash_of(2), 0}}), 22 * 200).error(),
              MempoolError(error::InsufficientFeeForReplacement{22, 24}));
}

TEST_F(MempoolTest, ReplacementRefusedForLackOfRoomRemovesNothing) {
    Mempool pool = make_pool(1'000);
    Spend shared{hash_of(42), 0};
    Transaction conflict = transfer(1, 100, {shared});
    Transaction dear = transfer(2, 300);
    admit(pool, conflict, 10);
    admit(pool, dear, 50);

    // Outbids the conflict, but even without it 300 + 800 bytes exceed the limit and the only
    // other entry pays more.
    Transaction newcomer = transfer(3, 800, {shared});
    // A rate of 11 is just enough to outbid the conflict at 10, so the refusal comes from the room
    // check. The 1,100 in the error leaves out the conflict's 100 bytes, yet the conflict must
    // still be in the pool: entries may go only once it is certain that the newcomer gets in.
    EXPECT_EQ(pool.add_transaction(newcomer, 11 * 800).error(),
              MempoolError(error::TooLarge{1'100, 1'000}));
    EXPECT_EQ(txids_in_pool(pool), sorted({conflict.txid(), dear.txid()}));
    EXPECT_EQ(pool.total_bytes(), 400u);
}

// T1 spends an outside outpoint and each further link spends output 0 of the one before.
std::vector<Transaction> chain_of(std::size_t length) {
    // The first link is there whatever the length, so a length of 0 also gives one transaction.
    // Ids start at 100, clear of the small ones the tests pick for their own transactions.
    std::vector<Transaction> chain{transfer(100, 200)};
    while (chain.size() < length) {
        chain.push_back(transfer(100 + chain.size(), 200, {Spend{chain.back().txid(), 0}}));
    }
    return chain;
}

TEST_F(MempoolTest, ReplacementRefusedForTooManyAncestorsRemovesNothing) {
    Mempool pool = make_pool();
    // The 26th link has 25 ancestors and is still admitted; a child of it has 26, one too many.
    auto chain = chain_of(26);
    for (const auto& link : chain) {
        admit(pool, link, 1);
    }
    Spend shared{hash_of(42), 0};
    Transaction conflict = transfer(1, 200, {shared});
    admit(pool, conflict, 1);

    // At 50 against 1 it outbids the conflict easily, so only the ancestor limit can refuse it.
    // The conflict must survive that, which leaves 26 links and the conflict: 27 entries.
    Transaction newcomer = transfer(2, 300, {Spend{chain.back().txid(), 0}, shared});
    EXPECT_EQ(pool.add_transaction(newcomer, 50 * 300).error(),
              MempoolError(error::TooManyAncestors{26}));
    EXPECT_TRUE(pool.contains(conflict.txid()));
    EXPECT_EQ(pool.entries().size(), 27u);
}

TEST_F(MempoolTest, AncestorLimitIsTwentyFive) {
    Mempool pool = make_pool();
    auto chain = chain_of(26);
    for (const auto& link : chain) {
        admit(pool, link, 1);
    }
    const MempoolEntry& last = pool.entries().at(chain[25].txid());
    // An entry names its direct parents only: one here, although it has 25 ancestors. The link is
    // kept on both sides, as the parent lists it as a child.
    EXPECT_EQ(last.parents, std::set{chain[24].txid()});
    EXPECT_EQ(pool.entries().at(chain[24].txid()).children, std::set{chain[25].txid()});

    // A child of the 25th link has 25 ancestors, a child of the 26th has 26.
    admit(pool, transfer(1, 200, {Spend{chain[24].txid(), 1}}), 1);
    auto refused = pool.add_transaction(transfer(2, 200, {Spend{chain[25].txid(), 0}}), 200);
    EXPECT_EQ(refused.error(), MempoolError(error::TooManyAncestors{26}));
    EXPECT_EQ(refused.error().message(), "transaction has 26 ancestors in mempool (maximum: 25)");
}

TEST_F(MempoolTest, FullPoolEvictsTheCheapestOnlyForAnEqualOrBetterRate) {
    Mempool pool = make_pool(10'000'000, 2);
    Transaction low = transfer(1, 200);
    Transaction high = transfer(2, 200);
    admit(pool, low, 5);
    admit(pool, high, 7);

    // The pool is at its limit of two entries, and a rate of 4 is below the cheapest one, at 5.
    // Offering exactly 5 is enough to take that entry's place, as the next step shows.
    EXPECT_EQ(pool.add_transaction(transfer(3, 200), 4 * 200).error(),
              MempoolError(error::TooManyTransactions{2, 2}));
    EXPECT_EQ(txids_in_pool(pool), sorted({low.txid(), high.txid()}));

    Transaction equal = transfer(4, 200);
    admit(pool, equal, 5);
    EXPECT_EQ(txids_in_pool(pool), sorted({high.txid(), equal.txid()}));
}

TEST_F(MempoolTest, ByteLimitEvictsSeveralOrNone) {
    Transaction rate1 = transfer(1, 100);
    Transaction rate2 = transfer(2, 100);
    Transaction rate50 = transfer(3, 200);
    // Gives 400 of 1,000 bytes, built afresh for each half of the test so that the first cannot
    // affect the second.
    auto filled = [&] {
        Mempool pool = make_pool(1'000);
        admit(pool, rate1, 1);
        admit(pool, rate2, 2);
        admit(pool, rate50, 50);
        return pool;
    };

    // 900 bytes would need the dearest entry gone as well: nothing leaves.
    Mempool refusing = filled();
    // At a rate of 5 it may push out the entries at 1 and 2, but the 200 bytes at 50 stay: 200 +
    // 900 = 1,100. That total, after the evictions it could make, is what the error reports. Since
    // these would not suffice, none is carried out.
    EXPECT_EQ(refusing.add_transaction(transfer(4, 900), 5 * 900).error(),
              MempoolError(error::TooLarge{1'100, 1'000}));
    EXPECT_EQ(txids_in_pool(refusing), sorted({rate1.txid(), rate2.txid(), rate50.txid()}));
    EXPECT_EQ(refusing.total_bytes(), 400u);

    Mempool admitting = filled();
    Transaction newcomer = transfer(5, 800);
    // 400 + 800 is 200 too many, and the two cheap entries free just that. The result fills the
    // limit to the last byte, which is allowed. The fee floor is judged by the 400 bytes held
    // before, not by the full pool that results, where a rate of 5 would be too low.
    admit(admitting, newcomer, 5);
    EXPECT_EQ(txids_in_pool(admitting), sorted({rate50.txid(), newcomer.txid()}));
    EXPECT_EQ(admitting.total_bytes(), 1'000u);
}

TEST_F(MempoolTest, EntriesExpireAfterExactlySeventyTwoHours) {
    Mempool pool = make_pool();
    Transaction first = transfer(1, 200);
    Transaction second = transfer(2, 200);
    admit(pool, first, 1);
    clock.advance(1s);
    admit(pool, second, 1);

    // The limit of 72 hours is 259,200 s. The first entry is now one nanosecond short of it, since
    // a second has passed already; the next nanosecond brings it to exactly that age, and it goes.
    // The other entry is a second younger and stays.
    clock.advance(259'199s - 1ns);
    EXPECT_EQ(pool.evict_expired(), 0u);
    clock.advance(1ns);
    EXPECT_EQ(pool.evict_expired(), 1u);
    EXPECT_EQ(txids_in_pool(pool), std::vector{second.txid()});

    // Admission sweeps first.
    clock.advance(1s);
    Transaction third = transfer(3, 200);
    admit(pool, third, 1);
    EXPECT_EQ(txids_in_pool(pool), std::vector{third.txid()});
    EXPECT_EQ(pool.total_bytes(), 200u);
}

TEST_F(MempoolTest, RemovingAnEntryKeepsItsDescendants) {
    Mempool pool = make_pool();
    auto chain = chain_of(3);
    for (const auto& link : chain) {
        admit(pool, link, 1);
    }
    // Returns the transaction it removed, and nothing once the id is unknown. The links of both
    // neighbours must be cut as well, or they would name an entry that no longer exists.
    EXPECT_EQ(pool.remove_transaction(chain[1].txid()), chain[1]);
    EXPECT_EQ(pool.remove_transaction(chain[1].txid()), std::nullopt);

    EXPECT_EQ(txids_in_pool(pool), sorted({chain[0].txid(), chain[2].txid()}));
    EXPECT_TRUE(pool.entries().at(chain[0].txid()).children.empty());
    EXPECT_TRUE(pool.entries().at(chain[2].txid()).parents.empty());
    EXPECT_EQ(pool.total_bytes(), 400u);
    // Its outpoint is free again: spending it replaces nothing.
    admit(pool, transfer(9, 200, {Spend{chain[0].txid(), 0}}), 1);
}

TEST_F(MempoolTest, ConnectedBlockTakesItsTransactionsAndTheirConflicts) {
    Mempool pool = make_pool();
    Transaction confirmed = transfer(1, 200);
    Transaction conflicting = transfer(2, 200, {Spend{hash_of(5), 1}});
    Transaction unrelated = transfer(3, 200);
    admit(pool, confirmed, 1);
    admit(pool, conflicting, 1);
    clock.advance(1s);
    admit(pool, unrelated, 1);

    // Another transaction of the block spends the outpoint the pooled one spends.
    primitives::Block block;
    // Only two of these touch the pool: one is pooled itself, and the last spends the outpoint of
    // a pooled one. The coinbase and the last transaction were never pooled, so the count below is
    // 2.
    block.transactions = {coinbase(9, 50), confirmed, transfer(4, 300, {Spend{hash_of(5), 1}})};
    EXPECT_EQ(pool.remove_for_block(block), 2u);
    EXPECT_EQ(txids_in_pool(pool), std::vector{unrelated.txid()});
    EXPECT_EQ(pool.total_bytes(), 200u);

    // The block also sweeps expiry.
    clock.advance(259'200s);
    // The last entry is exactly 72 hours old and goes, but the result stays 0: it counts what the
    // block removed, not what expired.
    EXPECT_EQ(pool.remove_for_block(primitives::Block{}), 0u);
    EXPECT_TRUE(pool.entries().empty());
}

TEST_F(MempoolTest, IndexOrderIsHighestRateFirstThenLargerTxid) {
    Mempool pool = make_pool();
    std::vector<Transaction> txs = {transfer(1, 200), transfer(2, 200), transfer(3, 200),
                                    transfer(4, 200)};
    // Two entries share the rate 5, so their place relative to each other rests on the txid alone.
    std::vector<std::uint64_t> rates = {5, 9, 5, 1};
    for (std::size_t i = 0; i < txs.size(); ++i) {
        admit(pool, txs[i], rates[i]);
    }
    Hash256 larger = std::max(txs[0].txid(), txs[2].txid());
    Hash256 smaller = std::min(txs[0].txid(), txs[2].txid());

    std::vector<Hash256> order;
    for (const auto& [txid, tx] : pool.collect_in_index_order()) {
        EXPECT_EQ(txid, tx.txid());
        order.push_back(txid);
    }
    EXPECT_EQ(order, (std::vector{txs[1].txid(), larger, smaller, txs[3].txid()}));
}

// A page is a slice of the full listing, carrying the size and the fee the pool kept.
TEST_F(MempoolTest, PagesAreSlicesOfTheIndexOrder) {
    Mempool pool = make_pool();
    // Sizes run from 101 to 106 and fees repeat in steps of three, which leaves ties: ids 1 and 4
    // both come to a rate of 20. Since rates are rounded up, a page cannot get the fee from rate
    // and size: id 1 paid 2,000, while 20 * 101 is 2,020.
    for (std::uint64_t id = 1; id <= 6; ++id) {
        ASSERT_EQ(outcome(pool.add_transaction(transfer(id, 100 + id), 1'000 * (id % 3 + 1))),
                  "admitted");
    }
    std::vector<Hash256> order;
    for (const auto& [txid, tx] : pool.collect_in_index_order()) {
        order.push_back(txid);
    }
    struct Case {
        std::uint64_t offset, limit;
        // Where the page starts in the full listing, and how many entries it holds; with a count
        // of 0 the start is not used.
        std::size_t first, count;
    };
    // Covers a page cut short by the end, a limit of 0, an offset right at the end, and the
    // largest values of both, whose sum would wrap around in 64 bits.
    for (const Case& c : {Case{0, 50, 0, 6}, Case{2, 3, 2, 3}, Case{4, 10, 4, 2}, Case{0, 0, 0, 0},
                          Case{6, 5, 6, 0}, Case{UINT64_MAX, UINT64_MAX, 0, 0}}) {
        SCOPED_TRACE(::testing::Message() << "offset " << c.offset << ", limit " << c.limit);
        auto page = pool.page_in_index_order(c.offset, c.limit);
        ASSERT_EQ(page.size(), c.count);
        for (std::size_t i = 0; i < page.size(); ++i) {
            const MempoolEntry& entry = pool.entries().at(order[c.first + i]);
            EXPECT_EQ(page[i],
                      (MempoolListing{order[c.first + i], entry.tx, entry.size, entry.fee}));
        }
    }
}

TEST_F(MempoolTest, FeeRateStatsPickPercentilesFromTheSortedRates) {
    Mempool pool = make_pool();
    EXPECT_EQ(pool.fee_rate_stats(), std::nullopt);

    // With one entry all seven rates are the same; the last field is the number of entries. An
    // empty pool has no statistics at all, rather than zeros.
    admit(pool, transfer(100, 200), 7);
    EXPECT_EQ(pool.fee_rate_stats(), (FeeRateStats{7, 7, 7, 7, 7, 7, 7, 1}));

    // Building the transaction again from the same arguments gives the same txid, so it need not
    // have been kept.
    pool.remove_transaction(transfer(100, 200).txid());
    // Admitted out of order on purpose. Each statistic is one of these rates and never an average
    // of two: the middle one is 5, not 5.5.
    for (std::uint64_t rate : {4, 9, 1, 10, 6, 3, 8, 2, 7, 5}) {
        admit(pool, transfer(rate, 200), rate);
    }
    EXPECT_EQ(pool.fee_rate_stats(), (FeeRateStats{1, 1, 3, 5, 8, 9, 10, 10}));
}

// Snapshots.

class MempoolSnapshotTest : public MempoolTest {
  protected:
    std::filesystem::path file() const { return directory.path() / "mempool.dat"; }

    // The node's validator as it sees a chain where every stored transaction still passes:
    // the fee it computes is ten units per byte.
    static std::expected<std::uint64_t, consensus::ValidationError> passes(const Transaction& tx) {
        return 10 * tx.canonical_size();
    }

    void write_file(const std::vector<std::uint8_t>& bytes) const {
        std::ofstream out(file(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }

    // A file that cannot be opened reads as empty.
    std::vector<std::uint8_t> read_file() const {
        std::ifstream in(file(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // New for each test, so that counting its entries shows whether a save left anything behind.
    talyx::testing::TempDir directory;
};

TEST_F(MempoolSnapshotTest, RoundTripRevalidatesEveryEntry) {
    Mempool pool = make_pool();
    Transaction kept = transfer(1, 200, {}, {1'000});
    Transaction also_kept = transfer(2, 300);
    Transaction stale = transfer(3, 400);
    admit(pool, kept, 1);
    admit(pool, also_kept, 2);
    admit(pool, stale, 3);
    ASSERT_TRUE(pool.save_to_file(file()));
    // The snapshot is the only entry: whatever the save wrote on the way has been renamed or
    // removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()),
                            std::filesystem::directory_iterator()),
              1);

    Mempool restored = make_pool();
    talyx::testing::LogCapture log;
    // Refuses one of the three, as if its input had been spent since the save. That drops this one
    // entry with a warning and does not fail the load.
    auto loaded = restored.load_from_file(file(), [&](const Transaction& tx) {
        return tx == stale ? std::unexpected(consensus::validation_error::InputNotFound{"spent"})
                           : passes(tx);
    });

    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, 2u);
    EXPECT_EQ(txids_in_pool(restored), sorted({kept.txid(), also_kept.txid()}));
    // The fee is the validator's, not the stored one.
    EXPECT_EQ(restored.entries().at(kept.txid()).fee, 2'000u);
    EXPECT_EQ(restored.entries().at(kept.txid()).tx, kept);
    EXPECT_NE(log.text().find("WARN mempool snapshot: dropped transactions that no longer "
                              "validate dropped=1"),
              std::string::npos);
}

TEST_F(MempoolSnapshotTest, SavingSkipsExpiredEntriesAndReplacesTheOldFile) {
    Mempool pool = make_pool();
    Transaction old_tx = transfer(1, 200);
    Transaction young = transfer(2, 200);
    admit(pool, old_tx, 1);
    ASSERT_TRUE(pool.save_to_file(file()));
    clock.advance(10s);
    admit(pool, young, 1);
    // The first entry is now 10 + 259,190 = 259,200 s old, exactly the age of expiry, and the
    // second is 10 s younger. The first save still held the old entry, so finding only the young
    // one proves that the file was replaced.
    clock.advance(259'190s);
    ASSERT_TRUE(pool.save_to_file(file()));

    Mempool restored = make_pool();
    EXPECT_EQ(restored.load_from_file(file(), passes), 1u);
    EXPECT_EQ(txids_in_pool(restored), std::vector{young.txid()});
}

TEST_F(MempoolSnapshotTest, FileHoldsTheCountThenEachTransactionAndFee) {
    Transaction first = transfer(1, 200);
    Transaction second = transfer(2, 300);
    // The count is a parameter of its own; two entries follow whatever it says. Admission times
    // have no place in this layout.
    auto snapshot = [&](std::uint64_t count) {
        std::vector<std::uint8_t> bytes;
        primitives::record::Writer out(bytes);
        out.count(count);
        for (const Transaction* tx : {&first, &second}) {
            primitives::encoding::encode_transaction(out, *tx);
            out.varint(5'000);
        }
        return bytes;
    };

    write_file(snapshot(2));
    Mempool pool = make_pool();
    EXPECT_EQ(pool.load_from_file(file(), passes), 2u);
    ASSERT_TRUE(pool.save_to_file(file()));
    // Only the lengths can be compared: the pool saves the validator's fees, 2,000 and 3,000,
    // where the written file had 5,000. These must take as many bytes as a varint for the lengths
    // to agree.
    EXPECT_EQ(read_file().size(), snapshot(2).size());
}

TEST_F(MempoolSnapshotTest, DamagedFilesLoadNothing) {
    Mempool source = make_pool();
    admit(source, transfer(1, 200, {}, {1'000}), 1);
    admit(source, transfer(2, 300), 1);
    ASSERT_TRUE(source.save_to_file(file()));
    const std::vector<std::uint8_t> whole = read_file();

    // Cuts the file at every length from 0 to one byte short. Some cuts leave the first entry
    // complete, and even then the pool must stay empty: a load takes in all entries or none.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        write_file(std::vector<std::uint8_t>(whole.begin(),
                                             whole.begin() + static_cast<std::ptrdiff_t>(length)));
        Mempool pool = make_pool();
        auto loaded = pool.load_from_file(file(), passes);
        ASSERT_FALSE(loaded);
        EXPECT_TRUE(loaded.error().is<error::Persistence>());
        EXPECT_TRUE(pool.entries().empty());
    }

    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string text;
    };
    // A byte too many is as much an error as one too few.
    std::vector<std::uint8_t> trailing = whole;
    trailing.push_back(0);
    for (const Case& c : {Case{{}, "persistence error: UnexpectedEnd { additional: 1 }"},
                          Case{trailing,
                               "persistence error: OtherString(\"trailing bytes "
                               "after the last entry: 1\")"}}) {
        write_file(c.bytes);
        Mempool pool = make_pool();
        auto loaded = pool.load_from_file(file(), passes);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message(), c.text);
        EXPECT_TRUE(pool.entries().empty());
    }

    std::filesystem::remove(file());
    auto missing = make_pool().load_from_file(file(), passes);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "persistence error: cannot open " + file().string() + ": No such file or directory");
}

TEST_F(MempoolSnapshotTest, FailedSavesLeaveNoTemporaryFile) {
    Mempool pool = make_pool();
    admit(pool, transfer(1, 200), 1);

    auto into_missing_folder = pool.save_to_file(directory.path() / "absent" / "mempool.dat");
    ASSERT_FALSE(into_missing_folder);
    EXPECT_TRUE(
        into_missing_folder.error().message().starts_with("persistence error: cannot create "));

    // The rename fails when a folder stands where the file should go.
    std::filesystem::create_directories(file() / "occupied");
    auto onto_folder = pool.save_to_file(file());
    ASSERT_FALSE(onto_folder);
    EXPECT_TRUE(onto_folder.error().message().starts_with("persistence error: cannot rename "));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_TRUE(std::filesystem::is_directory(file() / "occupied"));
}

// A FIFO would stall the start and a device or a link to one would fill the memory: only a
// regular file is read, and only up to the size a snapshot of the pool's limits can have.
TEST_F(MempoolSnapshotTest, OnlyARegularFileWithinThePoolsLimitsIsRead) {
    // Three transactions of 200 bytes fill both limits exactly. The rate of 10 keeps them above
    // the fee floor as it rises.
    Mempool full = make_pool(600, 3);
    for (std::uint64_t id : {1, 2, 3}) {
        admit(full, transfer(id, 200), 10);
    }
    // Saved under another name, which leaves the usual one free for what the cases put there and
    // gives one of the links a valid snapshot to point at.
    const std::filesystem::path elsewhere = directory.path() / "elsewhere.dat";
    ASSERT_TRUE(full.save_to_file(elsewhere));
    Mempool restored = make_pool(600, 3);
    EXPECT_EQ(restored.load_from_file(elsewhere, passes), 3u);

    // Twice the byte limit, and ten bytes for the fee of each of the three entries and the count.
    write_file(std::vector<std::uint8_t>(1'241, 0));
    auto oversized = make_pool(600, 3).load_from_file(file(), passes);
    ASSERT_FALSE(oversized);
    EXPECT_EQ(oversized.error().message(),
              "persistence error: " + file().string() +
                  " holds 1241 bytes, more than the 1240 a snapshot of this pool can take");

    struct Case {
        std::string kind;
        std::function<void(const std::filesystem::path&)> plant;
    };
    // The link to a good snapshot is refused like the one to a device: the path itself is judged,
    // not what it points to. Opening the FIFO for reading would block, as nobody writes to it.
    for (const Case& c : {
             Case{"a FIFO", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
             Case{"a symbolic link",
                  [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); }},
             Case{"a symbolic link",
                  [&](const auto& path) { std::filesystem::create_symlink(elsewhere, path); }},
             Case{"a folder", [](const auto& path) { std::filesystem::create_directory(path); }},
         }) {
        SCOPED_TRACE(c.kind);
        // Removes a link itself and not its target, so the good snapshot is still there for later
        // cases.
        std::filesystem::remove_all(file());
        c.plant(file());
        Mempool pool = make_pool(600, 3);
        auto loaded = pool.load_from_file(file(), passes);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message(), "persistence error: " + file().string() + " is " +
                                                c.kind + ", not a regular file");
        EXPECT_TRUE(pool.entries().empty());
    }
}

// Whatever stands at the old temporary name, or a link at the snapshot's own name, is neither
// written through nor waited on: the snapshot becomes a new regular file for the owner only.
TEST_F(MempoolSnapshotTest, SavingNeverWritesThroughALinkNorWaitsOnAFifo) {
    Mempool pool = make_pool();
    admit(pool, transfer(1, 200), 1);
    const std::filesystem::path other = directory.path() / "other";
    const std::filesystem::path temporary = directory.path() / "mempool.dat.tmp";
    const std::string kept = "not a snapshot";
    std::ofstream(other) << kept;

    // The first three occupy the temporary name and the last the snapshot's own. Both links point
    // at a file whose text must be unchanged afterwards.
    struct Case {
        std::string name;
        std::function<void()> plant;
    };
    for (const Case& c : {
             Case{"temporary FIFO", [&] { ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0); }},
             Case{"temporary link", [&] { std::filesystem::create_symlink(other, temporary); }},
             Case{"temporary folder",
                  [&] { std::filesystem::create_directories(temporary / "inside"); }},
             Case{"snapshot link", [&] { std::filesystem::create_symlink(other, file()); }},
         }) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(temporary);
        std::filesystem::remove_all(file());
        c.plant();
        // Counted after planting, so it is 2 each time: the other file and the planted entry. A
        // save adds the snapshot and leaves the planted entry at the temporary name in place,
        // which makes 3; a link at the snapshot's name is replaced, and it stays at 2.
        const auto before = std::distance(std::filesystem::directory_iterator(directory.path()),
                                          std::filesystem::directory_iterator());

        ASSERT_TRUE(pool.save_to_file(file()));
        // Looks at the path without following a link; a plain status call would report a link to a
        // regular file as regular.
        const auto status = std::filesystem::symlink_status(file());
        EXPECT_EQ(status.type(), std::filesystem::file_type::regular);
        EXPECT_EQ(status.permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        EXPECT_EQ(make_pool().load_from_file(file(), passes), 1u);
        std::ifstream in(other);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kept);
        // No temporary file is left behind, and the snapshot took a link's place at most.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()),
                                std::filesystem::directory_iterator()),
                  c.name == "snapshot link" ? before : before + 1);
    }
}

#ifdef TALYX_TEST_HAS_ASAN
// The largest single allocation of this thread while armed, through the sanitizer's hooks.
thread_local bool measuring = false;
// Per thread, like the switch above, so that allocations of other threads do not count.
thread_local std::size_t largest_allocation = 0;

// Runs inside the allocator and must not allocate anything itself, or it would be entered again.
void note_allocation(const volatile void*, std::size_t size) {
    if (measuring) {
        largest_allocation = std::max(largest_allocation, size);
    }
}
// Hooks are installed in pairs, so one for freeing is needed although it has nothing to do.
void ignore_free(const volatile void*) {}
#endif

TEST_F(MempoolSnapshotTest, CountOfAMillionOverTwoEntriesFailsWithoutReservingForIt) {
    std::vector<std::uint8_t> bytes;
    primitives::record::Writer out(bytes);
    // Claims a million entries where two follow. The count is read before the entries, so the
    // loader must not set memory aside on its word alone.
    out.count(1'000'000);
    for (std::uint64_t id : {1, 2}) {
        primitives::encoding::encode_transaction(out, transfer(id, 200));
        out.varint(2'000);
    }
    write_file(bytes);

    Mempool pool = make_pool();
#ifdef TALYX_TEST_HAS_ASAN
    // Static, because the hooks stay for the life of the process: if the test is repeated, they
    // are not installed again.
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks(note_allocation, ignore_free) != 0;
    ASSERT_TRUE(installed);
    largest_allocation = 0;
    // Armed around the load alone, so that building the file and the pool does not count.
    measuring = true;
#endif
    auto loaded = pool.load_from_file(file(), passes);
#ifdef TALYX_TEST_HAS_ASAN
    measuring = false;
    // 1 MiB is barely more than one byte for each claimed entry, so space reserved for a million
    // of them would go well past it.
    EXPECT_LE(largest_allocation, std::size_t{1} << 20);
#endif
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().is<error::Persistence>());
    EXPECT_TRUE(pool.entries().empty());
}

}  // namespace
}  // namespace talyx::node
