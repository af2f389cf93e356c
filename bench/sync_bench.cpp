// Initial sync of the mined devnet chain from one node to a fresh one over 127.0.0.1, without and
// with the fresh node's guard observing every block it accepts, beside its parts measured alone
// in the same process: the node accepting the same blocks without a network
// (validation and storage), and the chain state storing them without the block checks (storage).

#include <filesystem>

#include <benchmark/benchmark.h>

#include <talyx/node/node.hpp>
#include <talyx/runtime/async/sleep.hpp>
#include <talyx/runtime/log.hpp>
#include <talyx/testing/mined_chain.hpp>
#include <talyx/testing/temp_dir.hpp>

#include "live_node.hpp"
#include "main/guard_observation.hpp"
#include "main/guard_startup.hpp"

namespace {

using namespace talyx;
using cli::p2p::testing::LiveNode;
using primitives::Block;

const std::vector<Block>& chain() {
    static const std::vector<Block> blocks = node::testing::load_mined_chain(
        std::filesystem::path(TALYX_NODE_TEST_DATA_DIR) / "devnet_chain.txt");
    return blocks;
}

void report_rate(benchmark::State& state) {
    state.counters["blocks"] = static_cast<double>(chain().size());
    state.counters["blocks_per_second"] = benchmark::Counter(
        static_cast<double>(chain().size()), benchmark::Counter::kIsIterationInvariantRate);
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
void BM_InitialSyncOverLoopback(benchmark::State& state, bool guarded) {
    runtime::log::discard_output();
    for (auto _ : state) {
        state.PauseTiming();
        auto source = std::make_unique<LiveNode>(chain());
        auto fresh = std::make_unique<LiveNode>();
        const auto tip = chain().back().hash();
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
        if (guard) {
            auto held = guard->try_read();
            state.counters["guard_blocks"] = static_cast<double>((*held)->blocks_analyzed());
            state.counters["guard_alerts"] = static_cast<double>((*held)->threats_detected());
        }
        source.reset();
        fresh.reset();
        state.ResumeTiming();
    }
    report_rate(state);
}

// Validation and storage: Node::process_block of every block, in order.
void BM_AcceptWithoutNetwork(benchmark::State& state) {
    runtime::log::discard_output();
    for (auto _ : state) {
        state.PauseTiming();
        talyx::testing::TempDir directory;
        node::NodeConfig config;
        config.data_dir = directory.path();
        config.network = primitives::NetworkKind::devnet;
        auto accepting = node::Node::open(config).value();
        state.ResumeTiming();
        for (const Block& block : chain()) {
            accepting.process_block(block, std::nullopt).value();
        }
    }
    report_rate(state);
}

// Storage: the chain state connecting every block without the block checks.
void BM_StoreWithoutChecks(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        talyx::testing::TempDir directory;
        state.ResumeTiming();
        cli::p2p::testing::write_chain(directory.path(), chain());
    }
    report_rate(state);
}

BENCHMARK_CAPTURE(BM_InitialSyncOverLoopback, without_guard, false)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_InitialSyncOverLoopback, with_guard, true)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_AcceptWithoutNetwork)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_StoreWithoutChecks)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
