/*
 * Fills the memory pool of a test node and checks the block template the node builds from it.
 * Funding blocks are connected first so that the pooled transfers have real outputs to spend; each
 * template is then held against the consensus rules and the size limits. The tests cover the
 * choice between dependent or conflicting transactions, the transaction count limit, and the
 * record size limit followed by mining and connecting the block.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include <talyx/consensus/block_validation.hpp>
#include <talyx/consensus/constants.hpp>
#include <talyx/primitives/encoding.hpp>
#include <talyx/testing/node_fixture.hpp>

namespace talyx::node {
namespace {

using primitives::Amount;
using primitives::Block;
using primitives::PublicKey;
using primitives::Transaction;
using primitives::TxOutput;
using testing::assemble_block;
using testing::coinbase_paying;
using testing::NodeFixture;
using testing::signed_transfer;
using testing::test_key;

using testing::kPayee;

// The block rules a template must meet; signatures are checked only when it connects.
void expect_within_limits(const NodeFixture& chain, const Block& block) {
    consensus::BlockValidationContext context(0x1f00ffff, block.header.prev_block_hash,
                                              chain.height() + 1, false);
    auto valid = consensus::validate_block(context, block);
    EXPECT_TRUE(valid) << (valid ? "" : valid.error().message());
    EXPECT_LE(block.transactions.size(), consensus::kMaxBlockTransactions);
    EXPECT_LE(consensus::block_size(block.transactions), consensus::kMaxBlockSize);
    EXPECT_LE(primitives::encoding::encode_block(block).size(), Node::kMaxTemplateRecordBytes);
}

class TemplateTest : public ::testing::Test {
  protected:
    // The pool capacity goes to the node fixture's constructor, so a derived fixture can choose
    // another one without building a second node.
    explicit TemplateTest(std::uint64_t pool_count = 50'000) : chain(pool_count) {}

    // Connects a block whose coinbase pays count outputs to owner; returns the coinbase.
    Transaction fund(std::size_t count, const Hash256& owner) {
        std::uint32_t height = chain.height() + 1;
        // Integer division rounds down, so the outputs together never exceed the reward; any
        // remainder goes unclaimed. The count must not be zero.
        Amount each = Amount::unchecked(consensus::block_reward(height).units() / count);
        Transaction coinbase = coinbase_paying(std::vector(count, TxOutput{each, owner}), height);
        EXPECT_TRUE(chain.node().process_block(assemble_block(chain.tip(), height, {coinbase}),
                                               std::nullopt));
        return coinbase;
    }

    // An unsigned transfer: the template checks neither signatures nor owners.
    static Transaction spend(const Hash256& prev, std::uint32_t index, std::uint64_t value,
                             std::uint8_t key_byte, std::uint64_t nonce) {
        Transaction tx;
        tx.version = 1;
        tx.tx_type = primitives::TxType::transfer;
        tx.nonce = nonce;
        tx.inputs.push_back(primitives::TxInput{prev, index, {}, PublicKey{{key_byte}}});
        tx.outputs.push_back(TxOutput{Amount::unchecked(value), kPayee});
        return tx;
    }

    // The fee is taken as given, so callers must pass the difference between inputs and outputs
    // themselves. A failed assertion here leaves this helper only, and the calling test carries
    // on.
    void pool(Transaction tx, std::uint64_t fee) {
        auto added = chain.node().mempool().add_transaction(std::move(tx), fee);
        ASSERT_TRUE(added) << added.error().message();
    }

    NodeFixture chain;
};

// Parents before children even when the child pays more; spent or unknown inputs and a second
// transaction under one account nonce stay out.
TEST_F(TemplateTest, SelectsOnlyWhatMakesAValidBlock) {
    Transaction funding = fund(3, kPayee);
    std::uint64_t value = funding.outputs[0].value.units();
    Transaction parent = spend(funding.txid(), 0, value - 1'000, 1, 1);
    // The parent's output is worth value - 1'000, so this output leaves a fee of 89'000. That is
    // the highest fee in the pool, yet the child is not valid before its parent.
    Transaction child = spend(parent.txid(), 0, value - 90'000, 2, 1);
    Transaction ghost = spend(Hash256{{9}}, 0, value, 3, 1);
    Transaction first_of_nonce = spend(funding.txid(), 1, value - 40'000, 4, 7);
    Transaction second_of_nonce = spend(funding.txid(), 2, value - 20'000, 4, 7);
    pool(parent, 1'000);
    pool(child, 89'000);
    pool(ghost, 60'000);
    pool(first_of_nonce, 40'000);
    pool(second_of_nonce, 20'000);

    Block block = chain.node().build_block_template(kPayee).value();
    // The four are the coinbase, parent, child and first_of_nonce. The ghost spends an unknown
    // output, and second_of_nonce loses to the transaction with the same account and nonce that
    // pays 40'000.
    ASSERT_EQ(block.transactions.size(), 4u);
    std::vector<Transaction> chosen(block.transactions.begin() + 1, block.transactions.end());
    // A transaction that was not chosen gets the position chosen.size(), which is 3 here, so a
    // check for less than 3 also proves that it is present.
    auto position = [&chosen](const Transaction& tx) {
        return std::find(chosen.begin(), chosen.end(), tx) - chosen.begin();
    };
    EXPECT_LT(position(parent), position(child));
    EXPECT_LT(position(child), 3);
    EXPECT_LT(position(first_of_nonce), 3);
    expect_within_limits(chain, block);
}

class CrowdedTemplateTest : public TemplateTest {
  protected:
    // The capacity of 20'000 leaves room for all 10'200 entries, so it is the template that stops
    // and not the pool that turns entries away.
    CrowdedTemplateTest() : TemplateTest(20'000) {}
};

// More small entries than a block may hold (10,200): the template stops at the transaction
// limit.
TEST_F(CrowdedTemplateTest, StopsAtTheTransactionLimit) {
    // A coinbase stays under the transaction size limit with 1,700 outputs.
    constexpr std::uint32_t kBlocks = 6;
    constexpr std::uint32_t kOutputs = 1'700;
    // The counter runs on across the funding blocks because all spends use the same key byte and
    // so the same account. Restarting it per block would create nonce conflicts that keep
    // transactions out.
    std::uint64_t nonce = 0;
    for (std::uint32_t b = 0; b < kBlocks; ++b) {
        Transaction funding = fund(kOutputs, kPayee);
        Hash256 funding_txid = funding.txid();
        std::uint64_t value = funding.outputs[0].value.units();
        for (std::uint32_t i = 0; i < kOutputs; ++i) {
            pool(spend(funding_txid, i, value - 2'000, 1, ++nonce), 2'000);
        }
    }
    Block block = chain.node().build_block_template(kPayee).value();
    // The count includes the coinbase, so the template holds one pooled transaction fewer than the
    // limit.
    EXPECT_EQ(block.transactions.size(), consensus::kMaxBlockTransactions);
    expect_within_limits(chain, block);
}

// Signed transfers of about 7.3 KB: one frame holds fewer than the byte limit would allow. The
// template fills the frame, and once mined it connects.
TEST_F(TemplateTest, FillsOneFrameAndConnects) {
    constexpr std::uint32_t kEntries = 300;
    // The signatures must be real here, and the funding outputs must belong to the signer, since
    // the finished block goes through full connection.
    crypto::KeyPair alice = test_key(1);
    Transaction funding = fund(kEntries, alice.pubkey_hash());
    std::uint64_t value = funding.outputs[0].value.units();
    for (std::uint32_t i = 0; i < kEntries; ++i) {
        pool(signed_transfer(alice, funding.txid(), i,
                             {TxOutput{Amount::unchecked(value - 10'000), kPayee}}, i + 1),
             10'000);
    }
    Block block = chain.node().build_block_template(kPayee).value();
    expect_within_limits(chain, block);
    std::uint64_t record_size = primitives::encoding::encode_block(block).size();
    std::uint64_t one_more = primitives::encoding::encode_transaction(block.transactions[1]).size();
    // The transfers are close to equal in size, so if one more would pass the limit, the template
    // has used the space it had.
    EXPECT_GT(record_size + one_more, Node::kMaxTemplateRecordBytes);
    // With all 300 transfers the block would have 301 transactions, so a smaller count shows that
    // size was what stopped it.
    ASSERT_LT(block.transactions.size(), kEntries + 1);

    // Mining changes the header in place, so it has to come after the template is complete and
    // before the block is handed to the node.
    ASSERT_TRUE(consensus::mine_nonce(block.header).found);
    auto connected = chain.node().process_local_block(block);
    ASSERT_TRUE(connected) << connected.error().message();
    // Connecting removes the mined transfers from the pool. A block of 201 transactions, for
    // example, contains 200 transfers and would leave 301 - 201 = 100 entries.
    EXPECT_EQ(chain.node().mempool().entries().size(), kEntries + 1 - block.transactions.size());
}

}  // namespace
}  // namespace talyx::node
