/*
 * Gives tests a ChainState backed by real storage on disk. Construction goes through reopen(),
 * which adds the genesis block when the database has no tip, so the helpers can dereference the
 * best height and hash without checking. next_block() builds on the tip through block_on(), and
 * mine_to() connects the result; a block that is only built leaves the chain unchanged.
 */
#pragma once

// A devnet chain in a temporary database, with helpers that build valid blocks on its tip and
// transfers signed by real keys.

#include <map>
#include <string>

#include <talyx/consensus/block_contents.hpp>
#include <talyx/consensus/reward.hpp>
#include <talyx/crypto/key_pair.hpp>
#include <talyx/node/genesis.hpp>
#include <talyx/node/state.hpp>
#include <talyx/testing/temp_dir.hpp>

namespace talyx::node::testing {

using primitives::Amount;
using primitives::NetworkKind;
using primitives::Transaction;
using primitives::TxType;

// The seed is one byte repeated 32 times, so the same seed_byte gives the same key in any test.
inline crypto::KeyPair key(std::uint8_t seed_byte) {
    std::vector<std::uint8_t> seed(32, seed_byte);
    return crypto::KeyPair::from_seed(seed).value();
}

class ChainFixture {
  public:
    static constexpr std::uint32_t kBlockSpacing = 30;

    ChainFixture() { reopen(); }

    ChainState& state() { return *state_; }
    const std::filesystem::path& directory() const { return dir_.path(); }

    // Closes the database and opens it again, as a restart would.
    void reopen() {
        // The old state goes first, so that two of them do not hold the same directory at once.
        state_.reset();
        auto storage = Storage::open(dir_.path()).value();
        state_.emplace(ChainState::open(std::move(storage), NetworkKind::devnet).value());
        // A directory that already has a tip keeps its chain; genesis is added just the first
        // time.
        if (!state_->best_block_hash()) {
            EXPECT_TRUE(state_->init_genesis(genesis::genesis_block(NetworkKind::devnet)));
        }
    }

    std::uint32_t next_height() const { return *state_->best_height() + 1; }

    Transaction coinbase(const Hash256& payee, std::uint64_t value, std::uint32_t height) const {
        Transaction tx;
        tx.version = 1;
        tx.tx_type = TxType::coinbase;
        // Using the height as nonce keeps coinbases with equal payee and value distinct from block
        // to block.
        tx.nonce = height;
        tx.outputs.push_back(primitives::TxOutput{Amount::unchecked(value), payee});
        return tx;
    }

    // A block on the tip: a coinbase paying the full reward to payee, then the transactions.
    Block next_block(const Hash256& payee, std::vector<Transaction> transactions = {}) {
        std::uint32_t height = next_height();
        transactions.insert(transactions.begin(),
                            coinbase(payee, consensus::block_reward(height).units(), height));
        return block_on(*state_->best_block_hash(), height, std::move(transactions));
    }

    Block block_on(const Hash256& parent, std::uint32_t height,
                   std::vector<Transaction> transactions, std::uint32_t salt = 0) const {
        Block block;
        block.header.version = 1;
        block.header.prev_block_hash = parent;
        // Height 2 with salt 0 gives genesis time plus 60 s. A different salt makes a sibling with
        // the same parent and transactions a different block.
        block.header.timestamp = genesis_time() + kBlockSpacing * height + salt;
        block.header.difficulty_target = 0x1f00ffff;
        block.transactions = std::move(transactions);
        // Computed from the transactions already moved into the block; a test that edits them
        // later has to compute it again.
        block.header.merkle_root = consensus::merkle_root(block.transactions);
        return block;
    }

    // Connects a block paying its reward to payee; returns the coinbase's txid.
    Hash256 mine_to(const Hash256& payee) {
        Block block = next_block(payee);
        EXPECT_TRUE(state_->connect_block(block).has_value());
        return block.transactions[0].txid();
    }

    // A transfer of one output, signed by its owner.
    Transaction transfer(const crypto::KeyPair& owner, const Hash256& prev_txid,
                         std::uint32_t prev_index, std::vector<primitives::TxOutput> outputs,
                         std::uint64_t nonce) const {
        Transaction tx;
        tx.version = 1;
        tx.tx_type = TxType::transfer;
        tx.nonce = nonce;
        tx.inputs.push_back(primitives::TxInput{prev_txid, prev_index, {}, owner.public_key()});
        tx.outputs = std::move(outputs);
        // Signing comes last, once the inputs and outputs that make up the transfer are in place.
        sign(tx, owner);
        return tx;
    }

    static void sign(Transaction& tx, const crypto::KeyPair& owner) {
        // One hash, taken before any signature is filled in, serves all inputs, so they must all
        // belong to owner.
        Hash256 signing_hash = tx.signing_hash(NetworkKind::devnet);
        for (auto& input : tx.inputs) {
            input.signature = owner.sign(signing_hash.bytes).value();
        }
    }

    static std::uint32_t genesis_time() {
        return genesis::genesis_block(NetworkKind::devnet).header.timestamp;
    }

  private:
    // Declared before state_ and so destroyed after it: the database closes while its directory
    // still exists.
    talyx::testing::TempDir dir_;
    std::optional<ChainState> state_;
};

}  // namespace talyx::node::testing
