// Initial sync of the mined devnet chain from one node to a fresh one over 127.0.0.1, without and
// with the fresh node's guard observing every block it accepts, beside its parts measured alone
// in the same process: the node accepting the same blocks without a network
// (validation and storage), and the chain state storing them without the block checks (storage).
// The same for a chain of 100 blocks as full as a peer can be sent. The sync reports the process's
// peak resident memory, both nodes and the chain held for them.

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include <talyx/node/node.hpp>
#include <talyx/runtime/async/sleep.hpp>
#include <talyx/runtime/log.hpp>
#include <talyx/testing/mined_chain.hpp>
#include <talyx/testing/temp_dir.hpp>

#include "live_node.hpp"
#include "main/guard_observation.hpp"
#include "main/guard_startup.hpp"
#include "transfer_blocks.hpp"

namespace {

using namespace talyx;
using cli::p2p::testing::LiveNode;
using primitives::Block;

const std::vector<Block>& chain() {
    static const std::vector<Block> blocks = node::testing::load_mined_chain(
        std::filesystem::path(TALYX_NODE_TEST_DATA_DIR) / "devnet_chain.txt");
    return blocks;
}

constexpr std::size_t kFullBlocks = 100;
// The most one-input transfers whose block still fits a message's 2,000,000-byte payload: a
// block of 500 (3,653,634 bytes) cannot be sent to a peer at all.
constexpr std::size_t kTransfersPerBlock = 270;

// The blocks that fund the transfers, then the full blocks.
const std::vector<Block>& full_chain() {
    static const std::vector<Block> blocks =
        bench::TransferBlocks("talyx-bench-sync", kFullBlocks, kTransfersPerBlock).whole_chain();
    return blocks;
}

using Chain = const std::vector<Block>& (*)();

void report_rate(benchmark::State& state, const std::vector<Block>& blocks) {
    state.counters["blocks"] = static_cast<double>(blocks.size());
    state.counters["blocks_per_second"] = benchmark::Counter(
        static_cast<double>(blocks.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// A line of /proc/self/status, in MiB.
double status_mib(const std::string& key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key + ":")) {
            return std::stod(line.substr(key.size() + 1)) / 1024.0;
        }
    }
    return 0;
}

// The peak that VmHWM reports starts again from what is resident now.
void reset_peak_memory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::uint64_t blocks_observed(const guard::SharedGuard& guard) {
    auto held = guard->try_read();
    return held ? (*held)->blocks_analyzed() : 0;
}

// The guard's observation tasks end after the tip is reached; blocks that waited as orphans
// joined without one, so the count settles below the chain's length.
boost::asio::awaitable<void> wait_for_guard_to_settle(const guard::SharedGuard& guard) {
    std::uint64_t last = 0;
    for (std::uint64_t now = blocks_observed(guard); now != last || now == 0;
         now = blocks_observed(guard)) {
        last = now;
        co_await runtime::async::sleep_for(std::chrono::milliseconds(20));
    }
}

// With a guard, the sync ends once the guard has observed what it was shown.
void BM_InitialSyncOverLoopback(benchmark::State& state, Chain blocks, bool guarded) {
    runtime::log::discard_output();
    for (auto _ : state) {
        state.PauseTiming();
        auto source = std::make_unique<LiveNode>(blocks());
        auto fresh = std::make_unique<LiveNode>();
        const auto tip = blocks().back().hash();
        state.counters["rss_before_mib"] = status_mib("VmRSS");
        reset_peak_memory();
        const guard::SharedGuard guard =
            guarded ? cli::start_guard(fresh->directory.path()) : nullptr;
        state.ResumeTiming();
        testing::run_async(
            [&]() -> boost::asio::awaitable<void> {
                if (guard) {
                    fresh->service->set_guard(
                        cli::guard_hook(guard, co_await boost::asio::this_coro::executor));
                }
                co_await source->start();
                co_await fresh->start();
                co_await fresh->connect_to(*source);
                co_await testing::wait_until([&] { return fresh->tip() == tip; });
                if (guard) {
                    co_await wait_for_guard_to_settle(guard);
                }
                co_await cli::p2p::testing::stop({source.get(), fresh.get()});
            }(),
            4, std::chrono::seconds(3600));
        state.PauseTiming();
        state.counters["peak_rss_mib"] = status_mib("VmHWM");
        if (guard) {
            auto held = guard->try_read();
            state.counters["guard_blocks"] = static_cast<double>((*held)->blocks_analyzed());
            state.counters["guard_alerts"] = static_cast<double>((*held)->threats_detected());
        }
        source.reset();
        fresh.reset();
        state.ResumeTiming();
    }
    report_rate(state, blocks());
}

// Validation and storage: Node::process_block of every block, in order.
void BM_AcceptWithoutNetwork(benchmark::State& state, Chain blocks) {
    runtime::log::discard_output();
    for (auto _ : state) {
        state.PauseTiming();
        talyx::testing::TempDir directory;
        node::NodeConfig config;
        config.data_dir = directory.path();
        config.network = primitives::NetworkKind::devnet;
        auto accepting = node::Node::open(config).value();
        state.ResumeTiming();
        for (const Block& block : blocks()) {
            accepting.process_block(block, std::nullopt).value();
        }
    }
    report_rate(state, blocks());
}

// Storage: the chain state connecting every block without the block checks.
void BM_StoreWithoutChecks(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        talyx::testing::TempDir directory;
        state.ResumeTiming();
        cli::p2p::testing::write_chain(directory.path(), chain());
    }
    report_rate(state, chain());
}

BENCHMARK_CAPTURE(BM_InitialSyncOverLoopback, without_guard, chain, false)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_InitialSyncOverLoopback, with_guard, chain, true)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_AcceptWithoutNetwork, devnet_chain, chain)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_InitialSyncOverLoopback, full_blocks, full_chain, false)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_AcceptWithoutNetwork, full_blocks, full_chain)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_StoreWithoutChecks)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
