// Transactions and blocks from peers: admission, refusal, bans and relay.

#include <gtest/gtest.h>

#include <talyx/consensus/block_contents.hpp>
#include <talyx/consensus/mining.hpp>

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

class RelayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        funding = fixture.extend(alice.pubkey_hash()).transactions[0];
        for (int i = 0; i < 5; ++i) {
            fixture.extend(kPayee);
        }
    }

    Transaction pay_bob(std::uint64_t fee) const {
        std::uint64_t reward = funding.outputs[0].value.units();
        return signed_transfer(alice, funding.txid(), 0,
                               {TxOutput{Amount::unchecked(reward - fee), bob.pubkey_hash()}}, 1);
    }

    Transaction forged() const {
        Transaction tx = pay_bob(100'000);
        tx.inputs[0].signature.bytes[10] ^= 1;
        return tx;
    }

    ServiceFixture fixture;
    crypto::KeyPair alice = test_key(1);
    crypto::KeyPair bob = test_key(2);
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
        EXPECT_TRUE(co_await fixture.send(message::FeeFilter{1}, at_our_rate));
        EXPECT_TRUE(co_await fixture.send(message::FeeFilter{2}, above_our_rate));

        EXPECT_TRUE(co_await fixture.send(message::Tx{tx}, sender));
        const std::vector<std::string> announced{"Inv", "Tx"};
        const std::vector<std::string> in_full{"Tx"};
        EXPECT_TRUE((co_await sender.take()).empty());
        EXPECT_EQ(co_await unfiltered.take_kinds(), announced);
        EXPECT_EQ(co_await at_our_rate.take_kinds(), announced);
        EXPECT_EQ(co_await above_our_rate.take_kinds(), in_full);

        // Once admitted, it is ignored from anyone.
        EXPECT_TRUE(co_await fixture.send(message::Tx{tx}, unfiltered));
        EXPECT_TRUE((co_await unfiltered.take()).empty());
        EXPECT_TRUE((co_await sender.take()).empty());
        co_await fixture.disconnect_all();
    }());
    EXPECT_TRUE(log.contains("TX_INV_SKIP_FEE_FILTER"));
    EXPECT_TRUE(log.contains("peer_min=2, our_min=1"));
    EXPECT_TRUE(
        log.contains("TX_BROADCAST: txid=" + tx.txid().to_hex().substr(0, 16) + ", peers=3"));
    EXPECT_TRUE(log.contains("TX_DUPLICATE_IGNORED"));
}

TEST_F(RelayTest, ARefusedRecordIsAnsweredAgainWithoutBeingCheckedUntilTheTipMoves) {
    Transaction tx = forged();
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
        if (first.size() != 1u) {
            co_return;
        }
        const auto& reject = std::get<message::Reject>(first[0]);
        EXPECT_EQ(reject.rejected_id, tx.txid().to_hex());
        EXPECT_EQ(reject.code, 16);
        EXPECT_EQ(reject.reason, "validation error: crypto error: signature verification failed");

        EXPECT_TRUE(co_await fixture.send(message::Tx{tx}, sender));
        EXPECT_EQ(co_await sender.take(), first);
        EXPECT_TRUE((co_await other.take()).empty());
        // Another record under the same txid is its own case.
        EXPECT_TRUE(co_await fixture.send(message::Tx{other_forgery}, sender));
        EXPECT_EQ((co_await sender.take()).size(), 1u);

        fixture.extend(kPayee);
        EXPECT_TRUE(co_await fixture.send(message::Tx{tx}, sender));
        EXPECT_EQ((co_await sender.take()).size(), 1u);
        co_await fixture.disconnect_all();
    }());
    EXPECT_EQ(count_of(log.text(), "TX_REJECTED"), 3u);
    EXPECT_EQ(count_of(log.text(), "TX_REFUSED_AGAIN"), 1u);
}

TEST_F(RelayTest, AnAcceptedBlockIsAnnouncedAndHandedToTheGuard) {
    auto block = mined_block(fixture.tip(), fixture.height() + 1, kPayee);
    std::vector<std::uint32_t> guarded;
    fixture.service->set_guard(std::make_shared<const GuardHook>(
        [&](const primitives::Block&, std::uint32_t height) { guarded.push_back(height); }));
    testing::DebugLog log;
    run_async([&]() -> awaitable<void> {
        auto sender = co_await fixture.connect(1);
        auto other = co_await fixture.connect(2);
        EXPECT_TRUE(co_await fixture.send(message::Block{block}, sender));
        EXPECT_TRUE((co_await sender.take()).empty());
        EXPECT_EQ(
            co_await other.take(),
            (std::vector<NetworkMessage>{message::Inv{{InvItem{InvType::block, block.hash()}}}}));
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
    auto bad_root = mined_block(fixture.tip(), fixture.height() + 1, kPayee);
    bad_root.header.merkle_root = Hash256{{1}};
    ASSERT_TRUE(consensus::mine_nonce(bad_root.header).found);
    const Hash256 base = fixture.with_node(
        [](Node& n) { return *n.chain_state().get_block_hash_at_height(1).value(); });
    std::vector<primitives::Block> forks;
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
        EXPECT_EQ(answers.size(), 1u);
        if (answers.size() != 1u) {
            co_return;
        }
        const auto& limit = std::get<message::Reject>(answers[0]);
        EXPECT_EQ(limit.code, 16);
        EXPECT_EQ(limit.reason, "too many forks at height 2: 8 forks (max: 8)");
        EXPECT_TRUE(co_await fixture.peers.get_peer(honest.id));

        auto faulty = co_await fixture.connect(2);
        EXPECT_TRUE(co_await fixture.send(message::Block{bad_root}, faulty));
        answers = co_await faulty.take();
        EXPECT_EQ(answers.size(), 1u);
        if (answers.size() != 1u) {
            co_return;
        }
        const auto& fault = std::get<message::Reject>(answers[0]);
        EXPECT_EQ(fault.rejected_id, bad_root.hash().to_hex());
        EXPECT_EQ(fault.code, 16);
        EXPECT_FALSE(co_await fixture.peers.get_peer(faulty.id));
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
        const auto expect_relayed = [&](const NetworkMessage& sent,
                                        bool relayed) -> awaitable<void> {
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
        auto moderated = line;
        moderated.payload.nonce = 43;
        moderated.payload.text = "zzzzzz";
        co_await expect_relayed(moderated, false);

        const message::ChatBan vote{ChatBanPayload{"tlzbad", "spam", now, "voter1", {}}};
        co_await expect_relayed(vote, true);
        auto again = vote;
        again.payload.voter_address = "voter2";
        co_await expect_relayed(again, false);

        const message::UsernameAnnounce claim{UsernameAnnouncePayload{"name", "tlzaddr", {}, now}};
        co_await expect_relayed(claim, true);
        co_await expect_relayed(claim, false);
        co_await fixture.disconnect_all();
    }());
}

}  // namespace
}  // namespace talyx::node::network
