// Connecting and disconnecting a full block of signed transfers, beside the cost of verifying
// its signatures alone: the difference is what storage and the block rules add.

#include <filesystem>
#include <random>

#include <benchmark/benchmark.h>

#include <talyx/consensus/block_contents.hpp>
#include <talyx/consensus/reward.hpp>
#include <talyx/crypto/key_pair.hpp>
#include <talyx/crypto/signature.hpp>
#include <talyx/node/genesis.hpp>
#include <talyx/node/state.hpp>

namespace {

using namespace talyx;
using primitives::Amount;
using primitives::Block;
using primitives::Hash256;
using primitives::NetworkKind;
using primitives::Transaction;

// A one-input transfer is 7,329 bytes, so about 540 fit the 4,000,000-byte block limit.
constexpr std::size_t kTransfers = 500;

// Holds a devnet chain at height 1 and a prepared block 2. Each benchmark pass that succeeds
// connects block 2 and disconnects it again, so the next pass and the next benchmark find height
// 1.
class BlockFixture {
  public:
    BlockFixture() : directory_(std::filesystem::temp_directory_path() / "talyx-bench-chain") {
        // A run that was cut short leaves its folder behind; the chain has to start empty for the
        // genesis block.
        std::filesystem::remove_all(directory_);
        auto storage = node::Storage::open(directory_).value();
        state_.emplace(node::ChainState::open(std::move(storage), NetworkKind::devnet).value());
        (void)state_->init_genesis(node::genesis::genesis_block(NetworkKind::devnet));

        std::vector<std::uint8_t> seed(32, 7);
        auto owner = crypto::KeyPair::from_seed(seed).value();
        // Block 1 pays its reward in kTransfers outputs to the owner.
        Transaction funding = coinbase(1);
        // Division rounds down, so the outputs together stay within the reward. A reward of 1,003
        // units would give 2 to each of 500 outputs and leave 3 unclaimed.
        std::uint64_t each = consensus::block_reward(1).units() / kTransfers;
        // assign replaces the single full-reward output that coinbase() made; appending would pay
        // out more than the reward.
        funding.outputs.assign(kTransfers,
                               primitives::TxOutput{Amount::unchecked(each), owner.pubkey_hash()});
        Block first = block_on(*state_->best_block_hash(), 1, {funding});
        (void)state_->connect_block(first);

        // The coinbase takes index 0, and the signature benchmark counts on that.
        std::vector<Transaction> transfers{coinbase(2)};
        for (std::uint32_t i = 0; i < kTransfers; ++i) {
            Transaction tx;
            tx.version = 1;
            tx.tx_type = primitives::TxType::transfer;
            tx.nonce = i + 1;
            // Transfer i spends output i of the funding transaction, so no output is spent twice.
            // The signature stays empty until the rest is filled in.
            tx.inputs.push_back(primitives::TxInput{funding.txid(), i, {}, owner.public_key()});
            tx.outputs.push_back(primitives::TxOutput{Amount::unchecked(each - 1000), Hash256{}});
            // Signed last, because the hash must cover the finished inputs and outputs. The
            // network enters the hash and has to be the one the chain was opened with. The output
            // is 1,000 units below the input, which is left as the fee.
            tx.inputs[0].signature = owner.sign(tx.signing_hash(NetworkKind::devnet).bytes).value();
            transfers.push_back(std::move(tx));
        }
        block_ = block_on(first.hash(), 2, std::move(transfers));
    }

    ~BlockFixture() {
        // The state is closed before its files are removed.
        state_.reset();
        std::filesystem::remove_all(directory_);
    }

    node::ChainState& state() { return *state_; }
    const Block& block() const { return block_; }

  private:
    // Using the height as nonce keeps the coinbases of two blocks different even when their
    // rewards are equal.
    static Transaction coinbase(std::uint32_t height) {
        Transaction tx;
        tx.version = 1;
        tx.tx_type = primitives::TxType::coinbase;
        tx.nonce = height;
        tx.outputs.push_back(primitives::TxOutput{consensus::block_reward(height), Hash256{}});
        return tx;
    }

    static Block block_on(const Hash256& parent, std::uint32_t height,
                          std::vector<Transaction> transactions) {
        Block block;
        block.header.version = 1;
        block.header.prev_block_hash = parent;
        block.header.timestamp = 1'704'067'200 + 30 * height;
        block.header.difficulty_target = 0x1f00ffff;
        block.transactions = std::move(transactions);
        // Computed from the block's own list, since the parameter has been moved from by now.
        block.header.merkle_root = consensus::merkle_root(block.transactions);
        return block;
    }

    std::filesystem::path directory_;
    std::optional<node::ChainState> state_;
    Block block_;
};

BlockFixture& fixture() {
    static BlockFixture instance;
    return instance;
}

void BM_BaselineVerifySignaturesOnly(benchmark::State& state) {
    const Block& block = fixture().block();
    for (auto _ : state) {
        // Starts at 1 because the coinbase has no inputs, so inputs[0] would be out of range.
        for (std::size_t i = 1; i < block.transactions.size(); ++i) {
            const Transaction& tx = block.transactions[i];
            // Hashing the transaction is part of checking its signature, so it is timed too.
            Hash256 signing_hash = tx.signing_hash(NetworkKind::devnet);
            benchmark::DoNotOptimize(crypto::verify_signature(
                signing_hash.bytes, tx.inputs[0].signature.bytes, tx.inputs[0].pubkey.bytes));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTransfers));
}
BENCHMARK(BM_BaselineVerifySignaturesOnly)->Unit(benchmark::kMillisecond);

void BM_ConnectBlock(benchmark::State& state) {
    BlockFixture& f = fixture();
    for (auto _ : state) {
        if (!f.state().connect_block(f.block())) {
            state.SkipWithError("connect failed");
            break;
        }
        // The block can be connected again only after it has been disconnected; that step is kept
        // out of the measured time.
        state.PauseTiming();
        (void)f.state().disconnect_block(f.block().hash());
        state.ResumeTiming();
    }
    // Items are transfers; the coinbase is not counted.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTransfers));
}
BENCHMARK(BM_ConnectBlock)->Unit(benchmark::kMillisecond);

void BM_DisconnectBlock(benchmark::State& state) {
    BlockFixture& f = fixture();
    for (auto _ : state) {
        // The mirror of BM_ConnectBlock: here the connecting is untimed and only the disconnecting
        // counts.
        state.PauseTiming();
        if (!f.state().connect_block(f.block())) {
            state.SkipWithError("connect failed");
            break;
        }
        state.ResumeTiming();
        (void)f.state().disconnect_block(f.block().hash());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTransfers));
}
BENCHMARK(BM_DisconnectBlock)->Unit(benchmark::kMillisecond);

}  // namespace
