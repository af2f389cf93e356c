// One monitor cycle over a devnet node with 21 blocks and a pool of 50,000 entries: the three
// analyses that run under the node's read lock, and the whole cycle with its rules, logging and
// report list. Beside them, the fee-rate statistics alone, the pass over the pool that the
// analyses cannot avoid.

#include <filesystem>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <talyx/consensus/block_contents.hpp>
#include <talyx/consensus/mining.hpp>
#include <talyx/consensus/reward.hpp>
#include <talyx/monitor/agent.hpp>
#include <talyx/monitor/analyses.hpp>
#include <talyx/node/genesis.hpp>
#include <talyx/runtime/clock.hpp>
#include <talyx/runtime/log.hpp>

namespace {

using namespace talyx;
using primitives::Hash256;
using primitives::Transaction;

constexpr std::size_t kPoolEntries = 50'000;
constexpr std::uint32_t kBlocks = 20;  // on the genesis block: 21 in all
const Hash256 kPayee{{7}};

// A transfer of about 200 bytes spending an outpoint of its own; the signature bytes pad it.
Transaction transfer(std::uint64_t id) {
    Transaction tx;
    tx.version = 1;
    tx.tx_type = primitives::TxType::transfer;
    tx.nonce = id;
    Hash256 spent;
    for (std::size_t i = 0; i < 8; ++i) {
        spent.bytes[i] = static_cast<std::uint8_t>(id >> (8 * i));
    }
    tx.inputs.push_back(primitives::TxInput{spent, 0, {}, {}});
    tx.inputs[0].signature.bytes.assign(130, 0xab);
    return tx;
}

primitives::Block mined(const Hash256& parent, std::uint32_t height, std::uint32_t time) {
    Transaction coinbase;
    coinbase.version = 1;
    coinbase.tx_type = primitives::TxType::coinbase;
    coinbase.nonce = height;
    coinbase.outputs.push_back(primitives::TxOutput{consensus::block_reward(height), kPayee});
    primitives::Block block;
    block.header.version = 1;
    block.header.prev_block_hash = parent;
    block.header.timestamp = time;
    block.header.difficulty_target = 0x1f00ffff;
    block.transactions.push_back(std::move(coinbase));
    block.header.merkle_root = consensus::merkle_root(block.transactions);
    (void)consensus::mine_nonce(block.header);
    return block;
}

class BusyNode {
  public:
    BusyNode() {
        node::NodeConfig config;
        config.data_dir = std::filesystem::temp_directory_path() / "talyx-bench-monitor";
        std::filesystem::remove_all(config.data_dir);
        config.network = primitives::NetworkKind::devnet;
        config.mempool_max_count = kPoolEntries;
        auto opened = node::Node::open(config).value();
        const auto start =
            node::genesis::genesis_block(primitives::NetworkKind::devnet).header.timestamp;
        for (std::uint32_t height = 1; height <= kBlocks; ++height) {
            auto block = mined(*opened.chain_state().best_block_hash(), height,
                               start + 30 * height + height % 7);
            (void)opened.process_block(std::move(block), std::nullopt);
        }
        for (std::uint64_t id = 0; id < kPoolEntries; ++id) {
            // Fees vary so that the rates must be sorted.
            (void)opened.mempool().add_transaction(transfer(id), 200 + (id * 7'919) % 9'000);
        }
        handle_ = std::make_shared<runtime::async::RwLock<node::Node>>(std::move(opened));
    }

    const node::NodeHandle& handle() const { return handle_; }

  private:
    node::NodeHandle handle_;
};

BusyNode& busy_node() {
    static BusyNode instance;
    return instance;
}

void BM_BaselineFeeRateStats(benchmark::State& state) {
    auto& busy = busy_node();
    auto held = busy.handle()->try_read();
    for (auto _ : state) {
        benchmark::DoNotOptimize((*held)->mempool_fee_rate_stats());
    }
}
BENCHMARK(BM_BaselineFeeRateStats)->Unit(benchmark::kMillisecond);

// What the cycle does while it holds the node's read lock.
void BM_AnalysesUnderReadLock(benchmark::State& state) {
    auto& busy = busy_node();
    auto held = busy.handle()->try_read();
    const auto now = runtime::unix_seconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(monitor::analyze_fees(**held));
        benchmark::DoNotOptimize(monitor::analyze_block_times(**held));
        benchmark::DoNotOptimize(monitor::analyze_network(**held, now));
    }
    state.counters["pool"] = static_cast<double>((*held)->mempool().entries().size());
}
BENCHMARK(BM_AnalysesUnderReadLock)->Unit(benchmark::kMillisecond);

void BM_MonitorCycle(benchmark::State& state) {
    auto& busy = busy_node();
    runtime::log::discard_output();
    monitor::NetworkMonitorAgent agent(busy.handle());
    boost::asio::io_context context;
    for (auto _ : state) {
        auto done = boost::asio::co_spawn(context, agent.run_cycle(), boost::asio::use_future);
        context.restart();
        context.run();
        benchmark::DoNotOptimize(done.get());
    }
}
BENCHMARK(BM_MonitorCycle)->Unit(benchmark::kMillisecond);

}  // namespace
