#pragma once

// A devnet node in a temporary directory, with helpers that build mined blocks on any parent.

#include <gtest/gtest.h>

#include <talyx/consensus/block_contents.hpp>
#include <talyx/consensus/mining.hpp>
#include <talyx/consensus/reward.hpp>
#include <talyx/crypto/key_pair.hpp>
#include <talyx/node/genesis.hpp>
#include <talyx/node/node.hpp>
#include <talyx/testing/temp_dir.hpp>

namespace talyx::node::testing {

// Pays the blocks whose rewards no test spends.
inline const primitives::Hash256 kPayee{{7}};

using primitives::Amount;
using primitives::Block;
using primitives::NetworkKind;
using primitives::Transaction;
using primitives::TxOutput;
using primitives::TxType;

inline Transaction coinbase_paying(std::vector<TxOutput> outputs, std::uint32_t height) {
    Transaction tx;
    tx.version = 1;
    tx.tx_type = TxType::coinbase;
    tx.nonce = height;
    tx.outputs = std::move(outputs);
    return tx;
}

// A block at height on parent holding the transactions (coinbase first), mined at the devnet
// target. The salt moves the timestamp, giving siblings different hashes.
inline Block assemble_block(const Hash256& parent, std::uint32_t height,
                            std::vector<Transaction> transactions, std::uint32_t salt = 0) {
    Block block;
    block.header.version = 1;
    block.header.prev_block_hash = parent;
    block.header.timestamp =
        genesis::genesis_block(NetworkKind::devnet).header.timestamp + 30 * height + salt;
    block.header.difficulty_target = 0x1f00ffff;
    block.transactions = std::move(transactions);
    block.header.merkle_root = consensus::merkle_root(block.transactions);
    EXPECT_TRUE(consensus::mine_nonce(block.header).found);
    return block;
}

// The same with a coinbase that pays the whole reward to payee.
inline Block mined_block(const Hash256& parent, std::uint32_t height, const Hash256& payee,
                         std::vector<Transaction> transactions = {}, std::uint32_t salt = 0) {
    transactions.insert(
        transactions.begin(),
        coinbase_paying({TxOutput{consensus::block_reward(height), payee}}, height));
    return assemble_block(parent, height, std::move(transactions), salt);
}

class NodeFixture {
  public:
    // verification_threads: 0 is one per core.
    explicit NodeFixture(std::uint64_t mempool_max_count = 50'000,
                         std::size_t verification_threads = 0) {
        config_.data_dir = dir_.path();
        config_.network = NetworkKind::devnet;
        config_.mempool_max_count = mempool_max_count;
        config_.verification_threads = verification_threads;
        reopen();
    }

    Node& node() { return *node_; }
    const NodeConfig& config() const { return config_; }
    const std::filesystem::path& directory() const { return dir_.path(); }

    void reopen() {
        node_.reset();
        node_.emplace(Node::open(config_).value());
    }

    Hash256 tip() const { return *node_->chain_state().best_block_hash(); }
    std::uint32_t height() const { return *node_->chain_state().best_height(); }

    // A block on the tip, processed; returns it.
    Block extend(const Hash256& payee, std::vector<Transaction> transactions = {}) {
        Block block = mined_block(tip(), height() + 1, payee, std::move(transactions));
        EXPECT_TRUE(node_->process_block(block, std::nullopt).has_value());
        return block;
    }

  private:
    talyx::testing::TempDir dir_;
    NodeConfig config_;
    std::optional<Node> node_;
};

inline crypto::KeyPair test_key(std::uint8_t seed_byte) {
    std::vector<std::uint8_t> seed(32, seed_byte);
    return crypto::KeyPair::from_seed(seed).value();
}

// A one-input transfer signed by owner for devnet.
inline Transaction signed_transfer(const crypto::KeyPair& owner, const Hash256& prev_txid,
                                   std::uint32_t prev_index, std::vector<TxOutput> outputs,
                                   std::uint64_t nonce) {
    Transaction tx;
    tx.version = 1;
    tx.tx_type = TxType::transfer;
    tx.nonce = nonce;
    tx.inputs.push_back(primitives::TxInput{prev_txid, prev_index, {}, owner.public_key()});
    tx.outputs = std::move(outputs);
    Hash256 signing_hash = tx.signing_hash(NetworkKind::devnet);
    tx.inputs[0].signature = owner.sign(signing_hash.bytes).value();
    return tx;
}

}  // namespace talyx::node::testing
