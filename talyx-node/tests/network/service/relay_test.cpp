// Transactions and blocks from peers: admission, refusal, bans and relay.

#include <functional>

#include <gtest/gtest.h>

#include <talyx/consensus/block_contents.hpp>
#include <talyx/consensus/mining.hpp>
#include <talyx/consensus/policy.hpp>
#include <talyx/node/community/community_service.hpp>

#include "network/service/invalid_tx_strikes.hpp"
#include "network/service/pending_tx_bytes.hpp"
#include "network/service/recent_hashes.hpp"
#include "service_fixture.hpp"

namespace talyx::node::network {
namespace {

using boost::asio::awaitable;
using node::testing::signed_transfer;
using node::testing::test_key;
using primitives::Amount;
using primitives::Transaction;
using primitives::TxOutput;
using testing::count_of;
using testing::FakePeer;
using testing::mined_block;
using testing::run_async;
using testing::ServiceFixture;

using testing::kPayee;

// Sends transactions, blocks and chat messages from fake peers into a service and checks what
// lands in the other peers' queues, who stays connected and what the log says. The fixture class
// mines a reward for alice and five blocks on top, so its tests begin at height 6 with one output
// to spend, and its helpers vary a payment from that output. Each coroutine connects peers, sends,
// drains the queues with `take`, and disconnects everyone before it ends. Because `take` empties a
// queue, each check sees only what came since the last one. The strike counter, the refused cache
// and the byte budget are also tested directly, without a service.
class RelayTest : public ::testing::Test {
  protected:
    // The block rewarding alice comes first, at height 1, and the five for another payee bring the
    // tip to 6. The block tests rely on that: they expect the next block to move the chain from 6
    // to 7.
    void SetUp() override {
        funding = fixture.extend(alice.pubkey_hash()).transactions[0];
        for (int i = 0; i < 5; ++i) {
            fixture.extend(kPayee);
        }
    }

    // One input, one output: whatever the output leaves of the reward is the fee. The subtraction
    // is unsigned, so `fee` must not exceed the reward or the value wraps round to a huge one.
    Transaction pay_bob(std::uint64_t fee) const {
        std::uint64_t reward = funding.outputs[0].value.units();
        return signed_transfer(alice, funding.txid(), 0,
                               {TxOutput{Amount::unchecked(reward - fee), bob.pubkey_hash()}}, 1);
    }

    Transaction forged() const { return forge(pay_bob(100'000)); }

    // Flips a single bit of the first input's signature after signing, leaving every other field
    // as it was. The txid does not cover the signature, so the forgery keeps the txid of the
    // honest transaction. The argument is a copy, so the caller's transaction stays valid.
    static Transaction forge(Transaction tx) {
        tx.inputs[0].signature.bytes[10] ^= 1;
        return tx;
    }

    // Spends further outputs of the same transaction until no pool takes it.
    static Transaction oversized(Transaction tx) {
        // Each turn copies the last input and raises its output index by one, so no two inputs
        // name the same output. The loop stops at the first size above the limit, which makes the
        // result only slightly too large.
        while (tx.canonical_size() <= consensus::policy::kMaxTransactionSize) {
            primitives::TxInput more = tx.inputs.back();
            ++more.prev_output_index;
            tx.inputs.push_back(std::move(more));
        }
        return tx;
    }

    // Alice pays bob from the funding output, signed by `signer`, the fee moved by `salt`.
    Transaction payment(const crypto::KeyPair& signer, std::uint64_t nonce, std::uint64_t salt,
                        const Hash256& spent) const {
        // `salt` lowers the output by that many units, so a run of salts gives as many different
        // transactions, all valid apart from the fault a test adds. `spent` is a parameter so that
        // a test can name a transaction the node has never seen. 100'000 plus the salt must stay
        // below the reward.
        std::uint64_t reward = funding.outputs[0].value.units();
        return signed_transfer(
            signer, spent, 0,
            {TxOutput{Amount::unchecked(reward - 100'000 - salt), bob.pubkey_hash()}}, nonce);
    }

    // Sends the transactions from `from`; returns how many Rejects it was sent and whether it is
    // still connected.
    awaitable<std::pair<std::size_t, bool>> send_all(const std::vector<Transaction>& txs,
                                                     FakePeer& from) {
        // A refusal is not a failure of `send`: the call still succeeds, and the Reject arrives
        // through the peer's queue.
        for (const auto& tx : txs) {
            EXPECT_TRUE(co_await fixture.send(message::Tx{tx}, from));
        }
        // Counted after the last send, from a queue that can still be read when the connection has
        // been let go. This is how a test sees that the Reject for the final transaction was
        // queued too.
        std::size_t rejects = 0;
        for (const auto& message : co_await from.take()) {
            rejects += std::holds_alternative<message::Reject>(message) ? 1 : 0;
        }
        co_return std::pair{rejects, (co_await fixture.peers.get_peer(from.id)).has_value()};
    }

    ServiceFixture fixture;
    crypto::KeyPair alice = test_key(1);
    crypto::KeyPair bob = test_key(2);
    // Filled by `SetUp`; output 0 belongs to alice and is the one the helpers spend.
    Transaction funding;
};

TEST_F(RelayTest, AnAdmittedTransactionIsAnnouncedByFeeFilterAndSentInFull) {
    Transaction tx = pay_bob(100'000);
    testing::DebugLog log;
    run_async([&]() -> awaitable<void> {
        auto sender = co_await fixture.connect(1);
        auto unfiltered = co_await fixture.connect(2);
        auto at_our_rate = co_await fixture.connect(3);
        auto above_our_rate = co_await fixture.connect(4);
        // Both filters have to be in place before the transaction arrives, since they decide who
        // gets its Inv. The log line checked below shows what is compared: the peer's minimum
        // against the node's own. A minimum of 1 equals ours and lets the Inv through; 2 is above
        // it and does not.
        EXPECT_TRUE(co_await fixture.send(message::FeeFilter{1}, at_our_rate));
        EXPECT_TRUE(co_await fixture.send(message::FeeFilter{2}, above_our_rate));

        EXPECT_TRUE(co_await fixture.send(message::Tx{tx}, sender));
        const std::vector<std::string> announced{"Inv", "Tx"};
        const std::vector<std::string> in_full{"Tx"};
        // The sender already has the transaction, so it gets neither message.
        EXPECT_TRUE((co_await sender.take()).empty());
        EXPECT_EQ(co_await unfiltered.take_kinds(), announced);
        EXPECT_EQ(co_await at_our_rate.take_kinds(), announced);
        // The filter holds back the announcement only; the full transaction still goes out. That
        // is why the broadcast below counts three peers: the four connected, less the sender.
        EXPECT_EQ(co_await above_our_rate.take_kinds(), in_full);

        // Once admitted, it is ignored from anyone.
        EXPECT_TRUE(co_await fixture.send(message::Tx{tx}, unfiltered));
        EXPECT_TRUE((co_await unfiltered.take()).empty());
        EXPECT_TRUE((co_await sender.take()).empty());
        co_await fixture.disconnect_all();
    }());
    // The skip is logged at debug level, hence the `DebugLog` made before the coroutine runs.
    EXPECT_TRUE(log.contains("TX_INV_SKIP_FEE_FILTER"));
    EXPECT_TRUE(log.contains("peer_min=2, our_min=1"));
    EXPECT_TRUE(
        log.contains("TX_BROADCAST: txid=" + tx.txid().to_hex().substr(0, 16) + ", peers=3"));
    EXPECT_TRUE(log.contains("TX_DUPLICATE_IGNORED"));
}

TEST_F(RelayTest, ARefusedRecordIsAnsweredAgainWithoutBeingCheckedUntilTheTipMoves) {
    Transaction tx = forged();
    // Flipped in byte 20 where `forge` flips byte 10, giving two different records under one txid.
    // The assertion below makes sure of that, as a cache keyed by txid alone would mistake one for
    // the other.
    Transaction other_forgery = pay_bob(100'000);
    other_forgery.inputs[0].signature.bytes[20] ^= 1;
    ASSERT_EQ(tx.txid(), other_forgery.txid());
    testing::DebugLog log;
    run_async([&]() -> awaitable<void> {
        auto sender = co_await fixture.connect(1);
        auto other = co_await fixture.connect(2);
        EXPECT_TRUE(co_await fixture.send(message::Tx{tx}, sender));
        auto first = co_await sender.take();
        EXPECT_EQ(first.size(), 1u);
        // An ASSERT macro leaves with a plain `return`, which a coroutine may not contain. The
        // size is therefore expected first and tested again here, so that `first[0]` is never read
        // from an empty vector.
        if (first.size() != 1u) {
            co_return;
        }
        const auto& reject = std::get<message::Reject>(first[0]);
        EXPECT_EQ(reject.rejected_id, tx.txid().to_hex());
        EXPECT_EQ(reject.code, 16);
        EXPECT_EQ(reject.reason, "validation error: crypto error: signature verification failed");

        EXPECT_TRUE(co_await fixture.send(message::Tx{tx}, sender));
        // The repeated answer has to equal the first in every field, so the cache must keep the
        // code and the reason and not merely the fact of the refusal.
        EXPECT_EQ(co_await sender.take(), first);
        EXPECT_TRUE((co_await other.take()).empty());
        // Another record under the same txid is its own case.
        EXPECT_TRUE(co_await fixture.send(message::Tx{other_forgery}, sender));
        EXPECT_EQ((co_await sender.take()).size(), 1u);

        // A new block can change whether a transaction is valid, so a refusal holds only for the
        // tip it was made on. After this block the same record goes through the checks again.
        fixture.extend(kPayee);
        EXPECT_TRUE(co_await fixture.send(message::Tx{tx}, sender));
        EXPECT_EQ((co_await sender.take()).size(), 1u);
        co_await fixture.disconnect_all();
    }());
    // Four sends, three checks: the first forgery, the other forgery, and the first one again
    // after the tip moved. The fourth, sent twice on the same tip, is the single answer from the
    // cache.
    EXPECT_EQ(count_of(log.text(), "TX_REJECTED"), 3u);
    EXPECT_EQ(count_of(log.text(), "TX_REFUSED_AGAIN"), 1u);
}

// Eleven refusals within a minute end the sender's connection, after their Rejects, only when the
// records themselves are wrong: too large for any pool, forged, or signed by a key that does not
// own the input. The refusals an honest peer runs into in a race never count, nor does a forgery
// that a cheaper check refuses first: its signatures are never looked at.
TEST_F(RelayTest, OnlyRefusalsForTheSendersOwnFaultsCostItTheConnection) {
    // `make` turns an index into the i-th transaction of a case, and `disconnected` says whether
    // eleven of them should cost the connection.
    struct Case {
        const char* name;
        std::function<Transaction(std::uint64_t)> make;
        bool disconnected;
    };
    // The fault varies while the index keeps the transactions distinct. Where the fee must be
    // right for the fault to be reached, the index moves the salt; in the nonce cases it moves the
    // nonce, from 5 to 15, where a valid payment here uses 1. The forgery with such a nonce shows
    // the order of the checks: the nonce is refused first, so the bad signature is never found and
    // brings no strike.
    const std::vector<Case> cases = {
        {"forged signature",
         [&](std::uint64_t i) { return forge(payment(alice, 1, i, funding.txid())); }, true},
        {"larger than any pool takes",
         [&](std::uint64_t i) { return oversized(payment(alice, 1, i, funding.txid())); }, true},
        {"forged signature behind a stale nonce",
         [&](std::uint64_t i) { return forge(payment(alice, 5 + i, 0, funding.txid())); }, false},
        {"input signed by a key that does not own it",
         [&](std::uint64_t i) { return payment(bob, 1, i, funding.txid()); }, true},
        {"stale nonce", [&](std::uint64_t i) { return payment(alice, 5 + i, 0, funding.txid()); },
         false},
        {"unknown input",
         [&](std::uint64_t i) {
             // The index runs from 0 to 10, so the first byte runs from 1 to 11 and each
             // transaction names a different unknown one.
             return payment(alice, 1, 0, Hash256{{static_cast<std::uint8_t>(i + 1)}});
         },
         false},
    };
    // Raised before each connection, so every case comes from its own subnet. Disconnects add up
    // by address, and three of these cases end in one, so from a single address they would run
    // into a ban.
    std::uint8_t subnet = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Transaction> txs;
        // The bound is inclusive on purpose: with a limit of ten this makes eleven transactions,
        // the smallest number that crosses it.
        for (std::uint64_t i = 0; i <= InvalidTxStrikes::kMaxPerMinute; ++i) {
            txs.push_back(c.make(i));
        }
        run_async([&]() -> awaitable<void> {
            auto sender = co_await fixture.connect(++subnet);
            const auto [rejects, connected] = co_await send_all(txs, sender);
            // All eleven are answered, the one that ends the connection included.
            EXPECT_EQ(rejects, txs.size());
            EXPECT_EQ(connected, !c.disconnected);
            co_await fixture.disconnect_all();
        }());
    }
}

// The third connection let go within an hour bans its address, with the cause in the log; the
// same forgeries sent again count though they are answered from the refused cache.
TEST_F(RelayTest, TheThirdDisconnectForForgeriesWithinAnHourBans) {
    // Built once and sent in every round, so from the second round on they can be answered from
    // the cache. The test passes only if such answers bring strikes as well.
    std::vector<Transaction> forgeries;
    for (std::uint64_t i = 0; i <= InvalidTxStrikes::kMaxPerMinute; ++i) {
        forgeries.push_back(forge(payment(alice, 1, i, funding.txid())));
    }
    // The clock moves twice, between the rounds. With 29 minutes the disconnects fall at 0, 29 and
    // 58 minutes, all within one hour, and the third bans. With 31 they fall at 0, 31 and 62; the
    // first has lapsed by then, so only two count.
    for (const auto [gap, banned] :
         {std::pair{std::chrono::minutes(29), true}, std::pair{std::chrono::minutes(31), false}}) {
        SCOPED_TRACE(gap.count());
        testing::DebugLog log;
        // A separate service for each gap, so that no ban, disconnect or clock time carries over
        // from the other.
        ServiceFixture fresh;
        // The same funding, so that the forgeries pass every check but their signatures'.
        EXPECT_EQ(fresh.extend(alice.pubkey_hash()).transactions[0], funding);
        for (int i = 0; i < 5; ++i) {
            fresh.extend(kPayee);
        }
        run_async([&]() -> awaitable<void> {
            for (int round = 1; round <= 3; ++round) {
                auto sender = co_await fresh.connect(1);
                for (const auto& tx : forgeries) {
                    EXPECT_TRUE(co_await fresh.send(message::Tx{tx}, sender));
                }
                // Checked in each round: eleven strikes end the connection whether or not a ban
                // follows.
                EXPECT_FALSE(co_await fresh.peers.get_peer(sender.id));
                // No step after the last round, so the ban is looked for at the moment it would be
                // set.
                if (round < 3) {
                    fresh.clock.advance(gap);
                }
            }
            // Registering is how a ban shows from outside: a banned address gets no peer back,
            // while one that was merely disconnected may return.
            auto again =
                co_await fresh.peers.register_peer(testing::ipv4(10, 0, 1, 1, 9000), false);
            EXPECT_EQ(again.has_value(), !banned);
            co_await fresh.disconnect_all();
        }());
        EXPECT_EQ(log.contains("PEER_BAN: banning peer"), banned);
        EXPECT_EQ(log.contains("sent invalid transactions: validation error: crypto error: "
                               "signature verification failed"),
                  banned);
        // The third connection is logged as a ban instead of a disconnect, so a banned run has two
        // disconnect lines and the other has three.
        EXPECT_EQ(count_of(log.text(), "PEER_DISCONNECT: peer"), banned ? 2u : 3u);
    }
}

// Runs the counter alone against a fake clock, with strikes at an even spacing.
TEST(InvalidTxStrikes, MoreThanTenInAMinuteLetTheConnectionGo) {
    struct Case {
        const char* name;
        std::size_t strikes;
        std::chrono::seconds spacing;
        std::size_t let_go;
    };
    // Ten strikes are within the limit and the eleventh is over it. Eleven at five-second steps
    // span 50 seconds, so all count together. At six-second steps the window holds those from 0 to
    // 54 seconds ago, ten in all; this works only because a strike exactly 60 seconds old no
    // longer counts. At one a second, every eleventh lets a connection go, so 33 strikes end
    // three.
    const std::vector<Case> cases = {
        {"ten at once", 10, std::chrono::seconds(0), 0},
        {"eleven within a minute", 11, std::chrono::seconds(5), 1},
        {"ten a minute for long", 200, std::chrono::seconds(6), 0},
        {"three connections' worth", 33, std::chrono::seconds(1), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InvalidTxStrikes strikes;
        node::testing::FakeClock clock;
        std::size_t let_go = 0;
        PeerId connection{1};
        for (std::size_t i = 0; i < c.strikes; ++i) {
            // A connection that has been let go would send nothing more, so the next strike comes
            // under a new id, as from a peer that connects again.
            if (strikes.strike(connection, clock.now())) {
                ++let_go;
                ++connection.value;
            }
            clock.advance(c.spacing);
        }
        EXPECT_EQ(let_go, c.let_go);
        // A connection that is let go must take its strikes with it; otherwise the run of 33 would
        // leave several entries behind.
        EXPECT_LE(strikes.connections(), 1u);
    }
}

// What the refused cache keeps stays within its budget of bytes however large the answers are;
// the oldest go first, and a replaced answer is counted once.
TEST(RefusedCache, KeepsWithinItsByteBudgetForgettingTheOldest) {
    // A stand-alone value type for the cache. It reports the string's capacity, not its length,
    // because capacity is what the string really holds in memory.
    struct Text {
        std::string value;
        std::size_t footprint() const { return value.capacity(); }
    };
    using Cache = RecentMap<Text>;
    // Room for ten entries of exactly 1'000 characters, the fixed cost of each entry included.
    const std::size_t budget = 10 * (Cache::kEntryBytes + 1'000);
    Cache cache(budget);
    for (std::uint8_t i = 0; i < 100; ++i) {
        // Lengths run from 1'000 to 1'006, so entries differ in size and the count has to follow
        // each one's own bytes. The budget is checked after every insert, not just at the end.
        cache.insert_or_assign(Hash256{{i}}, Text{std::string(1'000 + i % 7, 'x')});
        EXPECT_LE(cache.bytes(), budget);
    }
    // Guards against forgetting too much. Nine entries are at most 54 characters over nine shares
    // of the budget, which the unused tenth share easily covers.
    EXPECT_GE(cache.size(), 9u);
    EXPECT_EQ(cache.find(Hash256{{0}}), nullptr);
    EXPECT_NE(cache.find(Hash256{{99}}), nullptr);

    const std::size_t before = cache.bytes();
    // The string is copied out of the cache before the insert begins, so the new value does not
    // depend on the entry it replaces. Its length is the same 1'001, so the total must not move;
    // adding the new bytes without taking off the old would show here.
    cache.insert_or_assign(Hash256{{99}}, Text{std::string(cache.find(Hash256{{99}})->value)});
    EXPECT_EQ(cache.bytes(), before);
    // An answer larger than the whole budget is not kept, and pushes out nothing.
    cache.insert_or_assign(Hash256{{200}}, Text{std::string(budget, 'y')});
    EXPECT_EQ(cache.find(Hash256{{200}}), nullptr);
    EXPECT_EQ(cache.bytes(), before);
}

TEST_F(RelayTest, AnAcceptedBlockIsAnnouncedAndHandedToTheGuard) {
    auto block = mined_block(fixture.tip(), fixture.height() + 1, kPayee);
    std::vector<std::uint32_t> guarded;
    // The hook keeps a reference to `guarded`, which therefore has to outlive the calls made while
    // the coroutine runs. It records heights so that the test can tell both how often it was
    // called and for which block.
    fixture.service->set_guard(std::make_shared<const GuardHook>(
        [&](const primitives::Block&, std::uint32_t height) { guarded.push_back(height); }));
    testing::DebugLog log;
    run_async([&]() -> awaitable<void> {
        auto sender = co_await fixture.connect(1);
        auto other = co_await fixture.connect(2);
        EXPECT_TRUE(co_await fixture.send(message::Block{block}, sender));
        EXPECT_TRUE((co_await sender.take()).empty());
        // Unlike a transaction, a block is only announced: the other peer gets its hash and has to
        // ask for the rest.
        EXPECT_EQ(
            co_await other.take(),
            (std::vector<NetworkMessage>{message::Inv{{InvItem{InvType::block, block.hash()}}}}));
        // The same block from a second peer must set off nothing: no Inv back to the first sender,
        // and no second guard call, which is why `guarded` holds a single 7.
        EXPECT_TRUE(co_await fixture.send(message::Block{block}, other));
        EXPECT_TRUE((co_await sender.take()).empty());
        co_await fixture.disconnect_all();
    }());
    EXPECT_EQ(guarded, std::vector<std::uint32_t>{7});
    EXPECT_TRUE(log.contains("BLOCK_APPLIED: hash=" + block.hash().to_hex().substr(0, 16) +
                             ", chain_height=6->7"));
    EXPECT_TRUE(log.contains("BLOCK_ALREADY_SEEN"));
}

TEST_F(RelayTest, AnOrphanIsNeitherAnnouncedNorGuardedUntilItIsStored) {
    auto parent = mined_block(fixture.tip(), fixture.height() + 1, kPayee);
    // Built on the parent's hash before the node knows the parent, so it arrives as an orphan for
    // height 8.
    auto child = mined_block(parent.hash(), fixture.height() + 2, kPayee);
    int guarded = 0;
    fixture.service->set_guard(std::make_shared<const GuardHook>(
        [&](const primitives::Block&, std::uint32_t) { ++guarded; }));
    run_async([&]() -> awaitable<void> {
        auto sender = co_await fixture.connect(1);
        auto other = co_await fixture.connect(2);
        EXPECT_TRUE(co_await fixture.send(message::Block{child}, sender));
        EXPECT_TRUE((co_await other.take()).empty());
        EXPECT_EQ(guarded, 0);
        // The parent fills the gap and both blocks are stored, taking the chain from 6 to 8 in one
        // step. For the two together the test expects one message to the other peer and one guard
        // call.
        EXPECT_TRUE(co_await fixture.send(message::Block{parent}, sender));
        EXPECT_EQ(fixture.height(), 8u);
        EXPECT_EQ((co_await other.take()).size(), 1u);
        co_await fixture.disconnect_all();
    }());
    EXPECT_EQ(guarded, 1);
}

// Refusals that are the block's fault cost its sender a ban; limits an honest peer can reach
// do not. Either way the sender hears why.
TEST_F(RelayTest, RefusedBlocksAreAnsweredAndOnlyFaultyOnesBanned) {
    // The root is replaced after mining, which changes the header's hash and spoils its proof of
    // work. Mining again restores that, so the wrong root is what remains to be refused.
    auto bad_root = mined_block(fixture.tip(), fixture.height() + 1, kPayee);
    bad_root.header.merkle_root = Hash256{{1}};
    ASSERT_TRUE(consensus::mine_nonce(bad_root.header).found);
    // The parent of all the forks is the block at height 1, so they compete at height 2, well
    // below the tip.
    const Hash256 base = fixture.with_node(
        [](Node& n) { return *n.chain_state().get_block_hash_at_height(1).value(); });
    std::vector<primitives::Block> forks;
    // The salt alone tells these nine blocks apart; without it they would be one block sent nine
    // times.
    for (std::uint32_t salt = 1; salt <= 9; ++salt) {
        forks.push_back(mined_block(base, 2, kPayee, {}, salt));
    }
    testing::DebugLog log;
    run_async([&]() -> awaitable<void> {
        auto honest = co_await fixture.connect(1);
        for (const auto& block : forks) {
            EXPECT_TRUE(co_await fixture.send(message::Block{block}, honest));
        }
        auto answers = co_await honest.take();
        // One answer to nine blocks: the first eight are taken without a word and the ninth finds
        // the limit reached. The block already on the main chain at that height is not among the
        // eight.
        EXPECT_EQ(answers.size(), 1u);
        if (answers.size() != 1u) {
            co_return;
        }
        const auto& limit = std::get<message::Reject>(answers[0]);
        EXPECT_EQ(limit.code, 16);
        EXPECT_EQ(limit.reason, "too many forks at height 2: 8 forks (max: 8)");
        // Reaching the limit says nothing against the sender, so it keeps its connection.
        EXPECT_TRUE(co_await fixture.peers.get_peer(honest.id));

        auto faulty = co_await fixture.connect(2);
        EXPECT_TRUE(co_await fixture.send(message::Block{bad_root}, faulty));
        // The Reject can still be read here although the sender is banned, so it was queued before
        // the connection went.
        answers = co_await faulty.take();
        EXPECT_EQ(answers.size(), 1u);
        if (answers.size() != 1u) {
            co_return;
        }
        const auto& fault = std::get<message::Reject>(answers[0]);
        EXPECT_EQ(fault.rejected_id, bad_root.hash().to_hex());
        EXPECT_EQ(fault.code, 16);
        EXPECT_FALSE(co_await fixture.peers.get_peer(faulty.id));
        // The address is refused as well as the connection, which is what sets a ban apart from a
        // disconnect.
        EXPECT_FALSE(co_await fixture.peers.register_peer(faulty.address, false));
        co_await fixture.disconnect_all();
    }());
    EXPECT_EQ(count_of(log.text(), "PEER_BAN: banning peer"), 1u);
}

TEST(ChatRelay, OnlyWhatTheCommunityTookGoesOnAsReceived) {
    ServiceFixture fixture;
    run_async([&]() -> awaitable<void> {
        auto sender = co_await fixture.connect(1);
        auto second = co_await fixture.connect(2);
        auto third = co_await fixture.connect(3);
        // The closure holds its captures by reference and must stay alive while its coroutine
        // runs. Naming it, and awaiting each call at once, keeps both it and the `sent` argument
        // valid throughout.
        const auto expect_relayed = [&](const NetworkMessage& sent,
                                        bool relayed) -> awaitable<void> {
            // The same result whether or not the message goes on: the sender gets no reply and no
            // Reject, so it cannot tell from the answer that its message was dropped.
            EXPECT_EQ(co_await fixture.send(sent, sender), std::nullopt);
            EXPECT_TRUE((co_await sender.take()).empty());
            for (FakePeer* other : {&second, &third}) {
                const auto got = co_await other->take();
                if (relayed) {
                    EXPECT_EQ(got, std::vector<NetworkMessage>{sent});
                } else {
                    EXPECT_TRUE(got.empty());
                }
            }
        };
        const std::uint64_t now = runtime::unix_seconds();
        const message::ChatMessage line{ChatMessagePayload{"u", "tlzaddr", "hi", now, 42, {9}}};
        co_await expect_relayed(line, true);
        co_await expect_relayed(line, false);
        // The nonce is new, so the line cannot be stopped as a repeat; only its text is left as
        // the cause.
        auto moderated = line;
        moderated.payload.nonce = 43;
        moderated.payload.text = "zzzzzz";
        co_await expect_relayed(moderated, false);

        const message::ChatBan vote{ChatBanPayload{"tlzbad", "spam", now, "voter1", {}}};
        co_await expect_relayed(vote, true);
        // A different voter address on the same target, from the same connection, does not go on,
        // so naming more voters gains a peer nothing.
        auto again = vote;
        again.payload.voter_address = "voter2";
        co_await expect_relayed(again, false);

        const message::UsernameAnnounce claim{UsernameAnnouncePayload{"name", "tlzaddr", {}, now}};
        co_await expect_relayed(claim, true);
        co_await expect_relayed(claim, false);
        co_await fixture.disconnect_all();
    }());
}

// A flood of votes or claims over one connection goes on to the other peers only up to the
// community's allowance for the sender, and one from another connection still goes on after it.
TEST(ChatRelay, AFloodGoesOnOnlyUpToItsSendersAllowance) {
    const std::uint64_t now = runtime::unix_seconds();
    const community::CommunityLimits limits;
    // `make` must give a different message for each index, or repeats would be dropped before the
    // allowance is reached.
    struct Case {
        std::string name;
        std::function<NetworkMessage(std::size_t)> make;
        std::size_t allowance;
    };
    const Case cases[] = {
        {"ban votes on made-up targets",
         [&](std::size_t i) -> NetworkMessage {
             return message::ChatBan{
                 ChatBanPayload{"tlzfake" + std::to_string(i), "spam", now, "voter", {}}};
         },
         limits.vote_targets_per_peer},
        {"username claims",
         [&](std::size_t i) -> NetworkMessage {
             const std::string n = std::to_string(i);
             return message::UsernameAnnounce{
                 UsernameAnnouncePayload{"name" + n, "tlz" + n, {}, now}};
         },
         limits.claims_per_peer},
    };
    for (const auto& c : cases) {
        ServiceFixture fixture;
        run_async([&]() -> awaitable<void> {
            auto flooder = co_await fixture.connect(1);
            auto other = co_await fixture.connect(2);
            auto third = co_await fixture.connect(3);
            // Ten more than the allowance, so that the count below shows a limit and not merely
            // the end of the flood.
            for (std::size_t i = 0; i < c.allowance + 10; ++i) {
                // Two a second, as the connection's relay allowance lets through, and within a
                // vote's minute: the community's bound is the one under test.
                fixture.clock.advance(std::chrono::milliseconds(500));
                EXPECT_EQ(co_await fixture.send(c.make(i), flooder), std::nullopt);
            }
            EXPECT_EQ((co_await third.take()).size(), c.allowance) << c.name;
            // An index far beyond the flood's gives a target or name not used before, so it can go
            // on only if the allowance is kept separately for each sender.
            const NetworkMessage honest = c.make(10'000);
            EXPECT_EQ(co_await fixture.send(honest, other), std::nullopt);
            EXPECT_EQ(co_await third.take(), std::vector<NetworkMessage>{honest}) << c.name;
            co_await fixture.disconnect_all();
        }());
    }
}

// Transactions waiting for their checks hold at most the budget; each one's bytes come back
// when it is done, however it ends.
TEST(PendingTxBytes, ReservationsPastTheBudgetAreRefusedUntilOneEnds) {
    // `reserve` hands back an owner of the bytes, or nothing when they would not fit.
    PendingTxBytes pending(1'000);
    auto first = pending.reserve(600);
    ASSERT_TRUE(first.has_value());
    // 600 and 401 come to 1'001, one over. The 400 tried next fill the budget exactly, which is
    // allowed. A refused attempt must hold nothing, or those 400 would not fit.
    EXPECT_FALSE(pending.reserve(401).has_value());
    {
        auto second = pending.reserve(400);
        ASSERT_TRUE(second.has_value());
        EXPECT_EQ(pending.held(), 1'000u);
        EXPECT_FALSE(pending.reserve(1).has_value());
    }
    // The end of the block destroyed the second reservation, so its 400 bytes are back.
    EXPECT_EQ(pending.held(), 600u);
    first.reset();
    EXPECT_EQ(pending.held(), 0u);
    // Refused with nothing held: a request larger than the whole budget can never succeed, so
    // waiting for others to end would not help it.
    EXPECT_FALSE(pending.reserve(1'001).has_value());
    // The reservation is a temporary that ends with this statement, which is why nothing is held
    // on the next line.
    EXPECT_TRUE(pending.reserve(1'000).has_value());
    EXPECT_EQ(pending.held(), 0u);
}

}  // namespace
}  // namespace talyx::node::network
