// The node's block acceptance, reorganisation and template building, each beside the work it
// is built on measured in the same process: the chain state alone, signature checks alone, and
// copying the pool in fee order.

#include <functional>
#include <optional>
#include <utility>

#include <benchmark/benchmark.h>

#include <talyx/consensus/block_signatures.hpp>
#include <talyx/consensus/reward.hpp>
#include <talyx/crypto/signature.hpp>
#include <talyx/node/genesis.hpp>
#include <talyx/node/node.hpp>
#include <talyx/node/verification_pool.hpp>
#include <talyx/runtime/heap.hpp>
#include <talyx/runtime/log.hpp>

#include "transfer_blocks.hpp"

namespace {

using namespace talyx;
using namespace talyx::bench;
using primitives::Amount;
using primitives::Block;
using primitives::Hash256;
using primitives::NetworkKind;
using primitives::Transaction;
using primitives::TxOutput;

// A one-input transfer is 7,329 canonical bytes: 540 of them (3,957,660 bytes) make the
// largest such block under the 4,000,000-byte limit.
constexpr std::size_t kTransfers = 540;
// Blocks of transfers processed, one per iteration.
constexpr std::size_t kTransferBlocks = 6;
constexpr std::size_t kReorgDepth = 100;
constexpr std::size_t kReorgRounds = 5;

TransferBlocks& transfer_blocks() {
    static TransferBlocks instance("talyx-bench-node", kTransferBlocks, kTransfers);
    return instance;
}

void BM_BaselineVerifySignaturesOnly(benchmark::State& state) {
    const Block& block = transfer_blocks().blocks().front();
    for (auto _ : state) {
        for (std::size_t i = 1; i < block.transactions.size(); ++i) {
            const Transaction& tx = block.transactions[i];
            Hash256 signing_hash = tx.signing_hash(NetworkKind::devnet);
            benchmark::DoNotOptimize(crypto::verify_signature(
                signing_hash.bytes, tx.inputs[0].signature.bytes, tx.inputs[0].pubkey.bytes));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTransfers));
}
BENCHMARK(BM_BaselineVerifySignaturesOnly)->Unit(benchmark::kMillisecond);

// The block's signature checks alone on the verification pool of range(0) threads, beside
// BM_BaselineVerifySignaturesOnly, which checks them one after another.
void BM_VerifyBlockSignatures(benchmark::State& state) {
    const Block& block = transfer_blocks().blocks().front();
    node::VerificationPool pool(static_cast<std::size_t>(state.range(0)));
    auto run = [&pool](std::size_t count, const std::function<void(std::size_t)>& job) {
        pool.run(count, job);
    };
    for (auto _ : state) {
        auto signatures = consensus::BlockSignatures::verify(NetworkKind::devnet, block, run, {});
        benchmark::DoNotOptimize(signatures);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTransfers));
}
BENCHMARK(BM_VerifyBlockSignatures)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond);

void BM_BaselineChainStateConnectBlock(benchmark::State& state) {
    TransferBlocks& f = transfer_blocks();
    std::size_t next = 0;
    for (auto _ : state) {
        if (!f.state().connect_block(f.blocks()[next++])) {
            state.SkipWithError("connect failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTransfers));
}
BENCHMARK(BM_BaselineChainStateConnectBlock)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kTransferBlocks);

void BM_ProcessBlock(benchmark::State& state) {
    TransferBlocks& f = transfer_blocks();
    std::size_t next = 0;
    for (auto _ : state) {
        if (!f.node().process_block(f.blocks()[next++], std::nullopt)) {
            state.SkipWithError("process failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTransfers));
}
BENCHMARK(BM_ProcessBlock)->Unit(benchmark::kMillisecond)->Iterations(kTransferBlocks);

// The same blocks with their signatures checked on range(0) threads; with range(1), each
// block's transfers are pooled first (untimed), so that their checks are already done.
void BM_ProcessBlockOnThreads(benchmark::State& state) {
    const TransferBlocks& f = transfer_blocks();
    node::Node node = f.fresh_node(static_cast<std::size_t>(state.range(0)));
    bool pooled = state.range(1) != 0;
    std::size_t next = 0;
    for (auto _ : state) {
        const Block& block = f.blocks()[next++];
        if (pooled) {
            state.PauseTiming();
            for (std::size_t i = 1; i < block.transactions.size(); ++i) {
                if (!node.submit_transaction(block.transactions[i])) {
                    state.SkipWithError("pooling failed");
                }
            }
            state.ResumeTiming();
        }
        if (!node.process_block(block, std::nullopt)) {
            state.SkipWithError("process failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTransfers));
}
BENCHMARK(BM_ProcessBlockOnThreads)
    ->ArgNames({"threads", "pooled"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({8, 0})
    ->Args({1, 1})
    ->Args({8, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kTransferBlocks);

// BM_ProcessBlockOnThreads with 8 threads, the heap's free memory given back to the system
// before each block (untimed): each block's writes fault their pages in afresh, as the first
// block after the node program's periodic return of free memory does.
void BM_ProcessBlockAfterHeapReturn(benchmark::State& state) {
    const TransferBlocks& f = transfer_blocks();
    node::Node node = f.fresh_node(8);
    std::size_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        runtime::return_free_heap_memory();
        state.ResumeTiming();
        if (!node.process_block(f.blocks()[next++], std::nullopt)) {
            state.SkipWithError("process failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTransfers));
}
BENCHMARK(BM_ProcessBlockAfterHeapReturn)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kTransferBlocks);

// The chain state's share of a reorganisation: disconnecting 100 empty blocks and connecting
// 100 again, without validation, fork choice or the pool.
void BM_BaselineChainStateSwitch(benchmark::State& state) {
    auto storage = node::Storage::open(scratch("talyx-bench-node-switch")).value();
    auto chain = node::ChainState::open(std::move(storage), NetworkKind::devnet).value();
    (void)chain.init_genesis(node::genesis::genesis_block(NetworkKind::devnet));
    std::vector<Block> blocks;
    for (std::uint32_t height = 1; height <= kReorgDepth; ++height) {
        Hash256 parent = *chain.best_block_hash();
        blocks.push_back(
            mined(parent, height, chain.next_difficulty_bits(parent, height).value(),
                  {coinbase({TxOutput{consensus::block_reward(height), kPayee}}, height)}));
        (void)chain.connect_block(blocks.back());
    }
    for (auto _ : state) {
        for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
            (void)chain.disconnect_block(block->hash());
        }
        for (const Block& block : blocks) {
            if (!chain.connect_block(block)) {
                state.SkipWithError("connect failed");
                return;
            }
        }
    }
}
BENCHMARK(BM_BaselineChainStateSwitch)->Unit(benchmark::kMillisecond)->Iterations(kReorgRounds);

// Two branches of empty blocks from the genesis block. Each round brings the side branch level
// with the active one (its last block losing the hash tie-break) and then the timed block makes
// it heavier, so the node disconnects the whole active branch: 100 blocks in the first round,
// one more in each round after.
class Branches {
  public:
    Branches() : node_(open_node("talyx-bench-node-reorg")), genesis_(tip(node_)) {
        extend(active_, kReorgDepth);
    }

    node::Node& node() { return node_; }

    // Readies the side branch; returns the block that makes it win.
    Block prepare_round() {
        extend(side_, active_.size() - 1);
        // The level block must lose the tie: another payee gives it another hash.
        Block level = next_on(side_);
        while (level.hash() < active_.back()) {
            level = next_on(side_);
        }
        (void)node_.process_block(level, std::nullopt);
        side_.push_back(level.hash());
        return next_on(side_);
    }

    void finish_round(const Block& winner) {
        side_.push_back(winner.hash());
        std::swap(active_, side_);
    }

  private:
    // A block on the branch, paying a payee no other block used.
    Block next_on(const std::vector<Hash256>& branch) {
        Hash256 parent = branch.empty() ? genesis_ : branch.back();
        auto height = static_cast<std::uint32_t>(branch.size() + 1);
        Hash256 payee;
        payee.bytes[0] = 1;
        payee.bytes[1] = static_cast<std::uint8_t>(++payees_ >> 8);
        payee.bytes[2] = static_cast<std::uint8_t>(payees_);
        return mined(parent, height, next_bits(node_, parent, height),
                     {coinbase({TxOutput{consensus::block_reward(height), payee}}, height)});
    }

    void extend(std::vector<Hash256>& branch, std::size_t length) {
        while (branch.size() < length) {
            Block block = next_on(branch);
            (void)node_.process_block(block, std::nullopt);
            branch.push_back(block.hash());
        }
    }

    node::Node node_;
    Hash256 genesis_;
    std::vector<Hash256> active_;
    std::vector<Hash256> side_;
    std::uint32_t payees_ = 0;
};

void BM_Reorganisation(benchmark::State& state) {
    Branches branches;
    for (auto _ : state) {
        state.PauseTiming();
        Block winner = branches.prepare_round();
        state.ResumeTiming();
        if (!branches.node().process_block(winner, std::nullopt)) {
            state.SkipWithError("reorganisation failed");
            break;
        }
        state.PauseTiming();
        branches.finish_round(winner);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Reorganisation)->Unit(benchmark::kMillisecond)->Iterations(kReorgRounds);

// A pool of 50,000 transfers of full size (unsigned: templates do not check signatures), each
// spending its own stored output.
class FullPool {
  public:
    FullPool() : node_(open_node("talyx-bench-node-pool", 1'000'000'000)) {
        primitives::PublicKey pubkey{std::vector<std::uint8_t>(primitives::PublicKey::kLength, 3)};
        primitives::Signature signature{
            std::vector<std::uint8_t>(primitives::Signature::kLength, 4)};
        std::uint64_t nonce = 0;
        while (node_.mempool().entries().size() < kPoolEntries) {
            Transaction funding = fund(node_, kOutputsPerFunding, kPayee);
            Hash256 funding_txid = funding.txid();
            std::uint64_t value = funding.outputs[0].value.units();
            for (std::uint32_t i = 0; i < kOutputsPerFunding; ++i) {
                if (node_.mempool().entries().size() == kPoolEntries) {
                    break;
                }
                Transaction tx;
                tx.version = 1;
                tx.tx_type = primitives::TxType::transfer;
                tx.nonce = ++nonce;
                tx.inputs.push_back(primitives::TxInput{funding_txid, i, signature, pubkey});
                // Fees vary so that the fee order is not the txid order.
                std::uint64_t fee = 10'000 + (nonce * 7'919) % 90'000;
                tx.outputs.push_back(TxOutput{Amount::unchecked(value - fee), kPayee});
                (void)node_.mempool().add_transaction(std::move(tx), fee);
            }
        }
    }

    node::Node& node() { return node_; }

  private:
    node::Node node_;
};

FullPool& full_pool() {
    static FullPool instance;
    return instance;
}

// What templates did before limits: copy the whole pool in fee order.
void BM_BaselineCopyPoolInFeeOrder(benchmark::State& state) {
    FullPool& f = full_pool();
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.node().mempool().collect_in_index_order());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoolEntries));
}
BENCHMARK(BM_BaselineCopyPoolInFeeOrder)->Unit(benchmark::kMillisecond);

void BM_BuildBlockTemplate(benchmark::State& state) {
    FullPool& f = full_pool();
    for (auto _ : state) {
        auto block = f.node().build_block_template(kPayee);
        if (!block) {
            state.SkipWithError("template failed");
            break;
        }
        state.counters["transactions"] = static_cast<double>(block->transactions.size());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoolEntries));
}
BENCHMARK(BM_BuildBlockTemplate)->Unit(benchmark::kMillisecond);

}  // namespace
