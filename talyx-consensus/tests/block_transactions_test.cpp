#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/consensus/block_transactions.hpp>
#include <talyx/consensus/reward.hpp>
#include <talyx/crypto/key_pair.hpp>

#include "fake_chain_view.hpp"

namespace talyx::consensus {
namespace {

using primitives::Amount;
using primitives::Block;
using primitives::Hash256;
using primitives::NetworkKind;
using primitives::Transaction;
using primitives::TxInput;
using primitives::TxOutput;
using primitives::TxType;
using testing::FakeChain;
using testing::filled;
using testing::key;
using validation::SpentOutput;

constexpr std::uint32_t kConnectHeight = 10;

std::uint64_t reward() {
    return block_reward(kConnectHeight).units();
}

// Alice owns two outputs on the chain, of 10,000 and 20,000, and has sent 4 transactions.
class BlockTransactionsTest : public ::testing::Test {
  protected:
    BlockTransactionsTest() {
        chain.outputs[{filled(1), 0}] = SpentOutput{10'000, alice.pubkey_hash(), 3, false};
        chain.outputs[{filled(2), 1}] = SpentOutput{20'000, alice.pubkey_hash(), 4, true};
        chain.nonces[alice.pubkey_hash()] = 4;
    }

    static Transaction coinbase(std::uint64_t value) {
        Transaction tx;
        tx.version = 1;
        tx.tx_type = TxType::coinbase;
        tx.nonce = kConnectHeight;
        tx.outputs.push_back(TxOutput{Amount::unchecked(value), filled(0xc0)});
        return tx;
    }

    // Spends the outpoint with the owner's key to one output for bob.
    Transaction spend(const crypto::KeyPair& signer, const Hash256& txid, std::uint32_t index,
                      std::uint64_t value, std::uint64_t nonce = 5) const {
        Transaction tx;
        tx.version = 1;
        tx.tx_type = TxType::transfer;
        tx.nonce = nonce;
        tx.inputs.push_back(TxInput{txid, index, {}, signer.public_key()});
        tx.outputs.push_back(TxOutput{Amount::unchecked(value), bob.pubkey_hash()});
        Hash256 signing_hash = tx.signing_hash(NetworkKind::devnet);
        tx.inputs[0].signature = signer.sign(signing_hash.bytes).value();
        return tx;
    }

    std::expected<BlockEffects, ConsensusError> check(std::vector<Transaction> transactions) const {
        Block block;
        block.transactions = std::move(transactions);
        std::vector<Hash256> txids;
        txids.reserve(block.transactions.size());
        for (const auto& tx : block.transactions) {
            txids.push_back(tx.txid());
        }
        return check_block_transactions(chain, NetworkKind::devnet, block, txids, kConnectHeight);
    }

    crypto::KeyPair alice = key(1);
    crypto::KeyPair bob = key(2);
    FakeChain chain;
};

TEST_F(BlockTransactionsTest, AValidBlockComesBackAsItsChanges) {
    Transaction first = spend(alice, filled(1), 0, 9'000);
    Transaction second = spend(alice, filled(2), 1, 19'500, 9);
    // The coinbase may collect the fees of 1,500 on top of the reward.
    Transaction paying = coinbase(reward() + 1'500);
    auto effects = check({paying, first, second});
    ASSERT_TRUE(effects) << effects.error().message();
    EXPECT_EQ(effects->total_fees, 1'500u);
    ASSERT_EQ(effects->transactions.size(), 3u);

    const TransactionEffects& base = effects->transactions[0];
    EXPECT_TRUE(base.spent.empty());
    EXPECT_FALSE(base.nonce.has_value());
    ASSERT_EQ(base.created.size(), 1u);
    EXPECT_EQ(base.created[0].txid, paying.txid());
    EXPECT_EQ(base.created[0].value, reward() + 1'500);
    EXPECT_TRUE(base.created[0].is_coinbase);

    const TransactionEffects& spent = effects->transactions[2];
    ASSERT_EQ(spent.spent.size(), 1u);
    EXPECT_EQ(spent.spent[0].txid, filled(2));
    EXPECT_EQ(spent.spent[0].index, 1u);
    EXPECT_EQ(spent.spent[0].output.value, 20'000u);
    EXPECT_EQ(spent.spent[0].output.height, 4u);
    EXPECT_TRUE(spent.spent[0].output.is_coinbase);
    // The nonce is written one past the transaction's own, with the chain's as it was before the
    // block: nonce order is the pool's rule, not the block's.
    ASSERT_TRUE(spent.nonce.has_value());
    EXPECT_EQ(spent.nonce->account, alice.pubkey_hash());
    EXPECT_EQ(spent.nonce->previous, 4u);
    EXPECT_EQ(spent.nonce->next, 10u);
    ASSERT_EQ(spent.created.size(), 1u);
    EXPECT_EQ(spent.created[0].txid, second.txid());
    EXPECT_EQ(spent.created[0].pubkey_hash, bob.pubkey_hash());
    EXPECT_FALSE(spent.created[0].is_coinbase);
}

TEST_F(BlockTransactionsTest, AnAccountWithoutNonceStartsFromZero) {
    chain.nonces.clear();
    auto effects = check({coinbase(reward()), spend(alice, filled(1), 0, 9'000)});
    ASSERT_TRUE(effects) << effects.error().message();
    EXPECT_EQ(effects->transactions[1].nonce->previous, 0u);
    EXPECT_EQ(effects->transactions[1].nonce->next, 6u);
}

// Each case breaks one rule; the pool's rules (dust, fee rate, nonce order) are not among them.
TEST_F(BlockTransactionsTest, ReportsTheFirstBrokenRule) {
    Transaction created = spend(alice, filled(1), 0, 9'000);
    struct Case {
        std::string name;
        std::function<std::vector<Transaction>()> transactions;
        std::string error;
    };
    const std::vector<Case> cases{
        {"double spend within the block",
         [&] {
             return std::vector{coinbase(reward()), spend(alice, filled(1), 0, 9'000),
                                spend(alice, filled(1), 0, 8'000, 6)};
         },
         "invalid block: intra-block double-spend detected"},
        {"output unknown to the chain",
         [&] { return std::vector{coinbase(reward()), spend(alice, filled(9), 0, 1)}; },
         "invalid block: input not found: " + filled(9).to_hex() + ":0"},
        {"output created earlier in the block",
         [&] { return std::vector{coinbase(reward()), created, spend(bob, created.txid(), 0, 1)}; },
         "invalid block: input not found: " + created.txid().to_hex() + ":0"},
        {"another key's output",
         [&] { return std::vector{coinbase(reward()), spend(bob, filled(1), 0, 9'000)}; },
         "invalid block: signature verification failed"},
        {"bad signature",
         [&] {
             Transaction tx = spend(alice, filled(1), 0, 9'000);
             tx.inputs[0].signature.bytes[100] ^= 1;
             return std::vector{coinbase(reward()), tx};
         },
         "invalid block: signature verification failed"},
        {"outputs above inputs",
         [&] { return std::vector{coinbase(reward()), spend(alice, filled(1), 0, 10'001)}; },
         "invalid block: transaction outputs (10001) exceed inputs (10000)"},
        {"no inputs",
         [&] {
             Transaction tx = spend(alice, filled(1), 0, 0);
             tx.inputs.clear();
             return std::vector{coinbase(reward()), tx};
         },
         "invalid block: transaction has no inputs"},
        {"nonce overflow",
         [&] { return std::vector{coinbase(reward()), spend(alice, filled(1), 0, 9'000, ~0ULL)}; },
         "invalid block: nonce overflow"},
        {"coinbase over reward and fees",
         [&] { return std::vector{coinbase(reward() + 1'001), spend(alice, filled(1), 0, 9'000)}; },
         "invalid block: coinbase value 4999501023 exceeds reward 4999500022 + fees 1000 = "
         "4999501022 at height 10 (overpay: 1 sat)"},
        {"coinbase outputs above the supply",
         [&] {
             Transaction tx = coinbase(Amount::kMaxSupply);
             tx.outputs.push_back(tx.outputs.front());
             return std::vector{tx};
         },
         "invalid block: coinbase output value error: primitives error: invalid amount: exceeds "
         "maximum supply: 4200000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto effects = check(c.transactions());
        ASSERT_FALSE(effects);
        EXPECT_EQ(effects.error().message(), c.error);
        EXPECT_TRUE(effects.error().is<consensus_error::InvalidBlock>());
    }
}

TEST_F(BlockTransactionsTest, TxidsThatDoNotMatchTheTransactionsAreRefused) {
    Block block;
    block.transactions = {coinbase(reward()), spend(alice, filled(1), 0, 9'000)};
    const std::vector<Hash256> one{block.transactions[0].txid()};
    auto effects = check_block_transactions(chain, NetworkKind::devnet, block, one, kConnectHeight);
    ASSERT_FALSE(effects);
    EXPECT_EQ(effects.error().message(), "invalid block: 1 txids given for 2 transactions");
}

TEST_F(BlockTransactionsTest, AFailedChainReadIsNotABrokenRule) {
    chain.failing = true;
    auto effects = check({coinbase(reward()), spend(alice, filled(1), 0, 9'000)});
    ASSERT_FALSE(effects);
    EXPECT_TRUE(effects.error().is<consensus_error::ChainView>());
    EXPECT_EQ(effects.error().message(), "chain view error: storage error: database error: disk");
}

}  // namespace
}  // namespace talyx::consensus
