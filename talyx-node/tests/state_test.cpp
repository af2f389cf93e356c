/*
 * Drives the chain state through a fixture that builds and connects blocks, and checks what
 * connecting, rejecting and disconnecting a block leaves in the store. The connect and disconnect
 * tests compare raw copies of the changeable tables taken before and after an operation, so a
 * stray write shows up even where the query methods would not reveal it. The later tests cover the
 * lookups that follow stored blocks: fork points, recent timestamps and the next difficulty. A
 * test starts at genesis, height 0, so the number of blocks it mines fixes the heights it expects
 * afterwards.
 */
#include <gtest/gtest.h>

#include <talyx/consensus/constants.hpp>

#include "chain_fixture.hpp"
#include "raw_store.hpp"

namespace talyx::node {
namespace {

using primitives::Amount;
using primitives::TxOutput;
using primitives::TxType;
using testing::ChainFixture;
using testing::key;
using testing::RawStore;

// The tables a block changes besides the records that stay after a disconnect.
struct Snapshot {
    // Each map takes a record's hex key, table prefix byte included, to its hex value. Comparing
    // two snapshots therefore catches a missing, an extra and an altered record alike.
    std::map<std::string, std::string> utxos, nonces, locators, addresses, meta;
    bool operator==(const Snapshot&) const = default;
};

// Opens the store read only because the tests call this while the chain state is still in use. The
// table numbers must follow the order of the fields: 3 for unspent outputs, 5 for nonces, 8 for
// locators, 9 for addresses, 4 for meta. All five maps have the same type, so a swapped pair would
// still compile.
Snapshot snapshot(const std::filesystem::path& directory) {
    RawStore raw(directory, RawStore::Mode::read_only);
    return Snapshot{raw.table(3), raw.table(5), raw.table(8), raw.table(9), raw.table(4)};
}

// Maps success to a plain word, so one string comparison covers both outcomes and a failing check
// prints the actual error.
std::string error_text(const StateResult<void>& result) {
    return result ? "connected" : result.error().message();
}

class ChainStateTest : public ::testing::Test {
  protected:
    ChainFixture chain;
    crypto::KeyPair alice = key(1);
    crypto::KeyPair bob = key(2);
};

TEST_F(ChainStateTest, GenesisIsInstalledOnce) {
    Block genesis = genesis::genesis_block(primitives::NetworkKind::devnet);
    EXPECT_EQ(chain.state().best_block_hash(), genesis.hash());
    EXPECT_EQ(chain.state().best_height(), 0u);
    // Installing genesis again is an error even when the block is the identical one, so a caller
    // has to find out first whether the chain already has a tip.
    EXPECT_EQ(chain.state().init_genesis(genesis).error().message(), "genesis already initialized");

    auto utxo = chain.state().storage().get_utxo(genesis.transactions[0].txid(), 0).value();
    ASSERT_TRUE(utxo.has_value());
    EXPECT_TRUE(utxo->is_coinbase);
    EXPECT_EQ(chain.state().get_chain_work(genesis.hash()).value(), consensus::ChainWork{65});
    EXPECT_EQ(chain.state().get_block_hash_at_height(0).value(), genesis.hash());

    chain.reopen();
    EXPECT_EQ(chain.state().best_block_hash(), genesis.hash());
}

// Tests both sides of the limit. At height 1 the reward is 4999950000, so a coinbase of 4999950001
// is refused with a difference of 1, and the store and the height must stay as they were. The
// valid block is then connected on that same untouched tip.
TEST_F(ChainStateTest, CoinbaseMayTakeTheRewardButNotOneUnitMore) {
    std::uint32_t height = chain.next_height();
    std::uint64_t reward = consensus::block_reward(height).units();
    Block greedy = chain.block_on(*chain.state().best_block_hash(), height,
                                  {chain.coinbase(alice.pubkey_hash(), reward + 1, height)});
    auto before = snapshot(chain.directory());
    EXPECT_EQ(error_text(chain.state().connect_block(greedy)),
              "consensus error: invalid block: coinbase value 4999950001 exceeds block reward "
              "4999950000 at height 1 (diff: 1 sat). Fees are validated separately by the node "
              "state validator.");
    EXPECT_EQ(snapshot(chain.directory()), before);
    EXPECT_EQ(chain.state().best_height(), 0u);

    Block exact = chain.next_block(alice.pubkey_hash());
    ASSERT_EQ(error_text(chain.state().connect_block(exact)), "connected");
    EXPECT_EQ(chain.state().best_height(), 1u);
    EXPECT_EQ(chain.state().best_block_hash(), exact.hash());
}

TEST_F(ChainStateTest, TransferSpendsCreatesAndAdvancesTheNonce) {
    Hash256 funding = chain.mine_to(alice.pubkey_hash());
    std::uint64_t reward = consensus::block_reward(1).units();
    // The input is worth the reward and the outputs add up to reward - 500, which leaves 500 units
    // as the fee. The funding coinbase was created at height 1 and is spent at height 2, so this
    // also relies on a coinbase output being spendable in the next block.
    auto tx = chain.transfer(alice, funding, 0,
                             {TxOutput{Amount::unchecked(1000), bob.pubkey_hash()},
                              TxOutput{Amount::unchecked(reward - 1500), alice.pubkey_hash()}},
                             7);
    Block block = chain.next_block(bob.pubkey_hash(), {tx});
    ASSERT_EQ(error_text(chain.state().connect_block(block)), "connected");

    const Storage& storage = chain.state().storage();
    EXPECT_EQ(storage.get_utxo(funding, 0).value(), std::nullopt);
    auto paid = storage.get_utxo(tx.txid(), 0).value();
    ASSERT_TRUE(paid.has_value());
    // The fields are value, owner, creation height, coinbase flag and commitment. The height is 2
    // because the funding block already took height 1.
    EXPECT_EQ(*paid, (UtxoEntry{1000, bob.pubkey_hash(), 2, false, std::nullopt}));
    EXPECT_TRUE(storage.get_utxo(block.transactions[0].txid(), 0).value()->is_coinbase);
    // The store keeps the next nonce after the one used: the transfer carried 7, so 8 is recorded.
    // Starting at 7 is accepted although the account had no earlier nonce.
    EXPECT_EQ(storage.get_nonce(alice.pubkey_hash()).value(), 8u);

    auto undo = storage.get_block_undo(block.hash()).value();
    ASSERT_TRUE(undo.has_value());
    EXPECT_EQ(undo->height, 2u);
    // The undo entry must carry everything needed to recreate the spent output, including its
    // original height of 1 and its coinbase flag, because the output's own record is gone.
    EXPECT_EQ(undo->spent_utxos,
              (std::vector{UtxoUndo{funding, 0, reward, alice.pubkey_hash(), 1, true}}));
    // The saved nonce is the value from before the block. An account that had no record is saved
    // with 0.
    EXPECT_EQ(undo->nonce_updates, (std::vector{NonceUndo{alice.pubkey_hash(), 0}}));
}

// Runs invalid blocks against one unchanged tip. Since no case may write anything, a single
// snapshot taken before the loop serves them all, and a case that leaked a write would also fail
// the cases after it.
TEST_F(ChainStateTest, RejectedBlocksWriteNothing) {
    Hash256 funding = chain.mine_to(alice.pubkey_hash());
    auto pay = [&](const Hash256& txid, std::uint64_t nonce) {
        return chain.transfer(alice, txid, 0,
                              {TxOutput{Amount::unchecked(1000), bob.pubkey_hash()}}, nonce);
    };
    auto first = pay(funding, 1);
    // The second transfer spends an output that the first one creates in the same block. It is
    // refused as a missing input, so inputs have to exist before the block starts.
    auto spend_created = std::vector{
        first, chain.transfer(bob, first.txid(), 0,
                              {TxOutput{Amount::unchecked(500), bob.pubkey_hash()}}, 1)};
    // Bob signs a spend of Alice's output with his own valid key. The expected error is the same
    // one as for a damaged signature.
    auto foreign_key = [&] {
        auto tx = chain.transfer(bob, funding, 0,
                                 {TxOutput{Amount::unchecked(1000), bob.pubkey_hash()}}, 1);
        return std::vector{tx};
    };
    auto bad_signature = [&] {
        auto tx = pay(funding, 1);
        // Flipping a single bit is enough to make the signature fail while its length stays the
        // same.
        tx.inputs[0].signature.bytes[100] ^= 1;
        return std::vector{tx};
    };
    // The largest 64-bit nonce has no successor: storing nonce + 1 would wrap to 0, so the block
    // must be refused.
    auto max_nonce = [&] { return std::vector{pay(funding, ~0ULL)}; };
    auto overspend = [&] {
        return std::vector{
            chain.transfer(alice, funding, 0,
                           {TxOutput{Amount::unchecked(consensus::block_reward(1).units() + 1),
                                     bob.pubkey_hash()}},
                           1)};
    };

    struct Case {
        std::string name;
        std::vector<Transaction> transactions;
        std::string error;
    };
    const std::string prefix = "consensus error: invalid block: ";
    std::vector<Case> cases{
        {"double spend", {pay(funding, 1), pay(funding, 2)}, "intra-block double-spend detected"},
        {"output of the same block", spend_created,
         "input not found: " + first.txid().to_hex() + ":0"},
        {"another key's output", foreign_key(), "signature verification failed"},
        {"bad signature", bad_signature(), "signature verification failed"},
        {"nonce overflow", max_nonce(), "nonce overflow"},
        {"outputs above inputs", overspend(),
         "transaction outputs (4999950001) exceed inputs (4999950000)"},
    };
    auto before = snapshot(chain.directory());
    auto tip = chain.state().best_block_hash();
    for (auto& c : cases) {
        Block block = chain.next_block(bob.pubkey_hash(), c.transactions);
        EXPECT_EQ(error_text(chain.state().connect_block(block)), prefix + c.error) << c.name;
        EXPECT_EQ(snapshot(chain.directory()), before) << c.name;
        EXPECT_EQ(chain.state().best_block_hash(), tip) << c.name;
        // The snapshot leaves out the block records, so their absence has to be checked
        // separately.
        EXPECT_FALSE(chain.state().storage().has_block(block.hash()).value()) << c.name;
    }
}

TEST_F(ChainStateTest, DisconnectRestoresEveryTableAndTheTip) {
    Hash256 funding = chain.mine_to(alice.pubkey_hash());
    auto before = snapshot(chain.directory());
    Hash256 tip = *chain.state().best_block_hash();

    auto tx = chain.transfer(alice, funding, 0,
                             {TxOutput{Amount::unchecked(1000), bob.pubkey_hash()}}, 1);
    Block block = chain.next_block(bob.pubkey_hash(), {tx});
    ASSERT_EQ(error_text(chain.state().connect_block(block)), "connected");
    ASSERT_TRUE(chain.state().disconnect_block(block.hash()).has_value());

    EXPECT_EQ(chain.state().best_block_hash(), tip);
    EXPECT_EQ(chain.state().best_height(), 1u);
    auto after = snapshot(chain.directory());
    // A sender without a nonce record keeps one holding 0.
    before.nonces["05" + alice.pubkey_hash().to_hex()] = "0000000000000000";
    EXPECT_EQ(after, before);

    // The block and what only it needs stay stored.
    const Storage& storage = chain.state().storage();
    EXPECT_TRUE(storage.has_block(block.hash()).value());
    EXPECT_TRUE(storage.get_block_undo(block.hash()).value().has_value());
    EXPECT_TRUE(storage.get_chain_work(block.hash()).value().has_value());
    EXPECT_TRUE(storage.get_transaction(tx.txid()).has_value());

    // The same block connects again on the restored state.
    ASSERT_EQ(error_text(chain.state().connect_block(block)), "connected");
    // Reopening checks that the reconnected tip was stored and not just held in memory.
    chain.reopen();
    EXPECT_EQ(chain.state().best_block_hash(), block.hash());
}

// Genesis has no undo record, so disconnecting it fails, and the message names the block in its
// debug form.
TEST_F(ChainStateTest, DisconnectWithoutUndoRecord) {
    Hash256 genesis = *chain.state().best_block_hash();
    std::string debug = runtime::debug::to_string(genesis);
    EXPECT_EQ(chain.state().disconnect_block(genesis).error().message(),
              "undo data not found for block: " + debug);
}

// The active chain is genesis, first, tip. The branch side2, side3 leaves it after first, child
// extends tip, and orphan names a parent that is not stored.
TEST_F(ChainStateTest, ForkPoints) {
    Hash256 genesis = *chain.state().best_block_hash();
    chain.mine_to(alice.pubkey_hash());
    Hash256 first = *chain.state().best_block_hash();
    chain.mine_to(alice.pubkey_hash());
    Hash256 tip = *chain.state().best_block_hash();

    // A side branch off block 1, stored but not connected.
    auto side_block = [&](const Hash256& parent, std::uint32_t height) {
        Block block =
            chain.block_on(parent, height, {chain.coinbase(bob.pubkey_hash(), 1, height)}, 7);
        // Writing the block record directly, without connect_block, leaves the active tip where it
        // is, which lets several competing branches exist side by side.
        StorageBatch batch = chain.state().storage().batch();
        batch.put_block(block);
        EXPECT_TRUE(chain.state().storage().commit(std::move(batch)).has_value());
        return block.hash();
    };
    Hash256 side2 = side_block(first, 2);
    Hash256 side3 = side_block(side2, 3);
    Hash256 orphan = side_block(Hash256{std::array<std::uint8_t, 32>{9}}, 5);
    Hash256 child = side_block(tip, 3);

    auto fork = [&](const Hash256& from, const Hash256& candidate) {
        return chain.state().find_fork_point(from, candidate).value();
    };
    EXPECT_EQ(fork(tip, tip), tip);
    EXPECT_EQ(fork(tip, child), tip);
    EXPECT_EQ(fork(tip, side3), first);
    EXPECT_EQ(fork(tip, genesis), genesis);
    // Having no common ancestor is reported as a successful result holding the default hash, not
    // as an error, so callers must check for that value.
    EXPECT_EQ(fork(tip, orphan), Hash256{});
    // From a tip that is not the active one, the whole chain is walked: same answers.
    EXPECT_EQ(fork(side3, tip), first);
    EXPECT_EQ(fork(side3, side2), side2);
    EXPECT_EQ(fork(side3, orphan), Hash256{});
}

TEST_F(ChainStateTest, RecentTimestampsAndDifficultyWindow) {
    for (int i = 0; i < 3; ++i) {
        chain.mine_to(alice.pubkey_hash());
    }
    // Asking for 11 timestamps with four blocks present returns just those four, oldest first and
    // genesis included.
    auto timestamps = chain.state().recent_timestamps(11).value();
    ASSERT_EQ(timestamps.size(), 4u);
    EXPECT_EQ(timestamps.front(), ChainFixture::genesis_time());
    EXPECT_EQ(timestamps.back(), ChainFixture::genesis_time() + 3 * ChainFixture::kBlockSpacing);
    EXPECT_EQ(chain.state().recent_timestamps(2).value().size(), 2u);

    // The retarget starts at height 61, so the chain must reach height 60 to provide the parent
    // for it.
    while (*chain.state().best_height() < 60) {
        chain.mine_to(alice.pubkey_hash());
    }
    Hash256 tip = *chain.state().best_block_hash();
    auto at = [&](std::uint32_t height) {
        return *chain.state().get_block_hash_at_height(height).value();
    };
    EXPECT_EQ(chain.state().next_difficulty_bits(at(10), 11).value(), 0x1f00ffffu);
    EXPECT_EQ(chain.state().next_difficulty_bits(at(59), 60).value(), 0x1f00ffffu);
    // From height 61 the retarget runs; steady 30-second blocks keep the mantissa, and a target
    // easier than the limit is replaced by the limit.
    EXPECT_EQ(chain.state().next_difficulty_bits(tip, 61).value(), consensus::kPowLimitBits);
    // An unknown parent and height 0 both give the limit instead of an error.
    EXPECT_EQ(chain.state().next_difficulty_bits(Hash256{}, 61).value(), consensus::kPowLimitBits);
    EXPECT_EQ(chain.state().next_difficulty_bits(tip, 0).value(), consensus::kPowLimitBits);
}

}  // namespace
}  // namespace talyx::node
