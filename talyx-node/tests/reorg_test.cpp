#include <gtest/gtest.h>

#include <talyx/testing/log_capture.hpp>
#include <talyx/testing/node_fixture.hpp>

#include "raw_store.hpp"

namespace talyx::node {
namespace {

using primitives::Amount;
using primitives::Block;
using primitives::NetworkKind;
using primitives::Transaction;
using primitives::TxOutput;
using talyx::testing::LogCapture;
using testing::chain_tables;
using testing::mined_block;
using testing::NodeFixture;
using testing::signed_transfer;
using testing::test_key;

using testing::kPayee;

// A chain of six blocks whose first pays alice, so that her coins are mature on devnet.
class ReorgTest : public ::testing::Test {
  protected:
    void SetUp() override {
        funding = chain.extend(alice.pubkey_hash()).transactions[0];
        for (int i = 0; i < 5; ++i) {
            chain.extend(kPayee);
        }
    }

    Transaction pay(const crypto::KeyPair& to) {
        std::uint64_t value = funding.outputs[0].value.units() - 100'000;
        return signed_transfer(alice, funding.txid(), 0,
                               {TxOutput{Amount::unchecked(value), to.pubkey_hash()}}, 1);
    }

    // count blocks on parent, the first holding transactions; salt keeps them apart from
    // siblings.
    std::vector<Block> branch(const Hash256& parent, std::uint32_t height, std::size_t count,
                              const std::vector<Transaction>& transactions, std::uint32_t salt) {
        std::vector<Block> blocks;
        Hash256 prev = parent;
        for (std::size_t i = 0; i < count; ++i) {
            blocks.push_back(mined_block(prev, height + static_cast<std::uint32_t>(i), kPayee,
                                         i == 0 ? transactions : std::vector<Transaction>{}, salt));
            prev = blocks.back().hash();
        }
        return blocks;
    }

    NodeFixture chain;
    crypto::KeyPair alice = test_key(1);
    crypto::KeyPair bob = test_key(2);
    crypto::KeyPair carol = test_key(3);
    Transaction funding;
};

// A transaction returned to the pool passed its stateless checks again: its next block reads
// its signatures from the verified transactions.
TEST_F(ReorgTest, AReturnedTransactionIsVerifiedOnce) {
    Hash256 fork = chain.tip();
    Transaction to_bob = pay(bob);
    for (const Block& block : branch(fork, 7, 1, {to_bob}, 0)) {
        ASSERT_TRUE(chain.node().process_block(block, std::nullopt));
    }
    for (const Block& block : branch(fork, 7, 2, {}, 1)) {
        ASSERT_TRUE(chain.node().process_block(block, std::nullopt));
    }
    ASSERT_EQ(chain.node().get_mempool_transaction(to_bob.txid()), to_bob);
    EXPECT_TRUE(chain.node().verified_transactions().contains(
        VerifiedTransactions::key(NetworkKind::devnet, to_bob)));

    std::uint64_t before = chain.node().block_signature_checks();
    ASSERT_TRUE(chain.node().process_block(
        mined_block(chain.tip(), chain.height() + 1, kPayee, {to_bob}), std::nullopt));
    EXPECT_EQ(chain.node().block_signature_checks(), before);
}

TEST_F(ReorgTest, AHeavierBranchTakesOverRestoresTheTablesAndReturnsTransactions) {
    Hash256 fork = chain.tip();
    Transaction to_bob = pay(bob);
    auto old_branch = branch(fork, 7, 2, {to_bob}, 0);
    auto new_branch = branch(fork, 7, 3, {}, 1);

    // The same chain built directly, for comparison.
    NodeFixture direct;
    for (std::uint32_t height = 1; height <= 6; ++height) {
        ASSERT_TRUE(direct.node().process_block(
            chain.node().get_block_by_height(height).value().value(), std::nullopt));
    }
    for (const Block& block : new_branch) {
        ASSERT_TRUE(direct.node().process_block(block, std::nullopt));
    }

    for (const Block& block : old_branch) {
        ASSERT_TRUE(chain.node().process_block(block, std::nullopt));
    }
    EXPECT_EQ(chain.node().get_nonce(alice.pubkey_hash()).value(), 2u);
    LogCapture log;
    for (const Block& block : new_branch) {
        ASSERT_TRUE(chain.node().process_block(block, std::nullopt));
    }
    EXPECT_EQ(chain.tip(), new_branch.back().hash());
    EXPECT_EQ(chain.height(), 9u);
    EXPECT_GE(chain.node().reorg_count(), 1u);
    EXPECT_NE(log.text().find("TIP_UPDATE old_hash=" + old_branch.back().hash().to_hex()),
              std::string::npos);
    EXPECT_EQ(chain.node().get_nonce(alice.pubkey_hash()).value(), 0u);
    // Its coinbase input is mature at the new height, so the transfer is pooled again.
    EXPECT_EQ(chain.node().get_mempool_transaction(to_bob.txid()), to_bob);
    EXPECT_EQ(chain.node().mempool().entries().size(), 1u);

    EXPECT_EQ(chain_tables(chain.directory()), chain_tables(direct.directory()));
}

// Blocks are reported as they join the active chain: mined ones, a winning branch whose blocks
// arrived child first (so its connection order is not its arrival order), and transactions as
// they enter the pool, including one the reorganisation returns to it.
TEST_F(ReorgTest, TheEventHookHearsConnectedBlocksInOrderAndPooledTransactions) {
    std::vector<std::string> heard;
    chain.node().set_event_hook(std::make_shared<const NodeEventHook>(NodeEventHook{
        [&](const Block& block) { heard.push_back("block " + block.hash().to_hex()); },
        [&](const Hash256& txid, const Transaction& tx) {
            EXPECT_EQ(tx.txid(), txid);
            heard.push_back("tx " + txid.to_hex());
        }}));
    Hash256 fork = chain.tip();
    Transaction to_bob = pay(bob);
    ASSERT_TRUE(chain.node().submit_transaction(to_bob));
    ASSERT_FALSE(chain.node().submit_transaction(to_bob));
    auto old_branch = branch(fork, 7, 2, {to_bob}, 0);
    for (const Block& block : old_branch) {
        ASSERT_TRUE(chain.node().process_local_block(block));
    }
    auto new_branch = branch(fork, 7, 3, {}, 1);
    for (auto block = new_branch.rbegin(); block != new_branch.rend(); ++block) {
        ASSERT_TRUE(chain.node().process_block(*block, std::string("peer")));
    }
    ASSERT_EQ(chain.tip(), new_branch.back().hash());

    std::vector<std::string> expected{"tx " + to_bob.txid().to_hex()};
    for (const auto* blocks : {&old_branch, &new_branch}) {
        for (const Block& block : *blocks) {
            expected.push_back("block " + block.hash().to_hex());
        }
    }
    expected.push_back("tx " + to_bob.txid().to_hex());
    EXPECT_EQ(heard, expected);
}

// The branch holds a copy of a valid block whose transfer signature was forged: its header
// hash and txids are the genuine ones. Connecting it fails half-way; the node returns to its old
// tip and skips the branch until the genuine copy arrives.
TEST_F(ReorgTest, AFailedReorganisationEndsOnTheOldTip) {
    Hash256 fork = chain.tip();
    auto old_branch = branch(fork, 7, 2, {pay(bob)}, 0);
    for (const Block& block : old_branch) {
        ASSERT_TRUE(chain.node().process_block(block, std::nullopt));
    }
    // The block at the old tip's height must lose the tie, so that the next one triggers the
    // reorganisation.
    Block first = mined_block(fork, 7, kPayee, {}, 1);
    Block second;
    std::uint32_t salt = 1;
    do {
        second = mined_block(first.hash(), 8, kPayee, {pay(carol)}, salt++);
    } while (second.hash() < old_branch.back().hash());
    auto rest = branch(second.hash(), 9, 2, {}, 1);
    std::vector<Block> genuine{first, second, rest[0], rest[1]};
    Block forged = second;
    forged.transactions[1].inputs[0].signature.bytes[0] ^= 1;
    ASSERT_EQ(forged.hash(), second.hash());

    auto before = chain_tables(chain.directory());
    ASSERT_TRUE(chain.node().process_block(genuine[0], std::nullopt));
    ASSERT_TRUE(chain.node().process_block(forged, std::nullopt));
    auto failed = chain.node().process_block(genuine[2], std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "state error: consensus error: invalid block: signature verification failed");
    EXPECT_EQ(chain.tip(), old_branch.back().hash());
    EXPECT_EQ(chain.height(), 8u);
    EXPECT_EQ(chain_tables(chain.directory()), before);

    // A heavier descendant of the failed block changes nothing.
    ASSERT_TRUE(chain.node().process_block(genuine[3], std::nullopt));
    EXPECT_EQ(chain.tip(), old_branch.back().hash());
    EXPECT_EQ(chain.node().process_block(forged, std::nullopt).error().message(),
              "state error: block not found: block already exists");

    // The genuine record replaces the forged one, and the branch wins with its next block.
    ASSERT_TRUE(chain.node().process_block(genuine[1], std::nullopt));
    ASSERT_TRUE(chain.node().process_block(mined_block(genuine[3].hash(), 11, kPayee, {}, 1),
                                           std::nullopt));
    EXPECT_EQ(chain.height(), 11u);
    EXPECT_EQ(chain.node().get_nonce(alice.pubkey_hash()).value(), 2u);
    EXPECT_TRUE(chain.node().get_block(genuine[1].hash()).value() == genuine[1]);
}

}  // namespace
}  // namespace talyx::node
