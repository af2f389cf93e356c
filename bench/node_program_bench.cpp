// The node program: the mining loop's sliced, stoppable nonce search against mine_nonce alone on
// the same headers (both try the same nonces in the same order, so the work is equal), its hash
// rate split over eight threads against one, and the time from starting talyx-node on an empty
// data directory to "Node is running" against opening a Node on an empty directory in this
// process.

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/post.hpp>

#include <talyx/consensus/mining.hpp>
#include <talyx/node/node.hpp>
#include <talyx/runtime/async/blocking_pool.hpp>
#include <talyx/runtime/log.hpp>
#include <talyx/testing/temp_dir.hpp>

#include "main/nonce_search.hpp"
#include "node_process.hpp"

namespace {

using namespace talyx;

// About 2^20 hashes per header.
constexpr std::uint32_t kBits = 0x1e0fffff;
constexpr int kHeaders = 8;

std::vector<primitives::BlockHeader> headers() {
    std::vector<primitives::BlockHeader> list(kHeaders);
    for (int i = 0; i < kHeaders; ++i) {
        list[i].version = 1;
        list[i].timestamp = 1'700'000'000;
        list[i].difficulty_target = kBits;
        list[i].merkle_root.bytes[0] = static_cast<std::uint8_t>(i + 1);
    }
    return list;
}

void report_hashes(benchmark::State& state, std::uint64_t hashes) {
    state.counters["hashes_per_second"] =
        benchmark::Counter(static_cast<double>(hashes), benchmark::Counter::kIsRate);
}

void BM_MineNonceAlone(benchmark::State& state) {
    std::uint64_t hashes = 0;
    for (auto _ : state) {
        for (auto header : headers()) {
            consensus::mine_nonce(header);
            hashes += std::uint64_t{header.nonce} + 1;
        }
    }
    report_hashes(state, hashes);
}

void BM_MiningLoopSearch(benchmark::State& state) {
    std::uint64_t hashes = 0;
    std::atomic<bool> running{false};
    for (auto _ : state) {
        for (const auto& header : headers()) {
            running = false;
            auto found = cli::search_header(header, consensus::NonceRange{}, running);
            hashes += std::uint64_t{found->nonce} + 1;
        }
    }
    report_hashes(state, hashes);
}

// The loop's search split over state.range(0) jobs of a pool as large, each hashing slices of its
// share's nonces under a target no header meets until a second has passed: the hash rate of every
// thread together, to compare with one. As in the loop's search, no job waits for another: on a
// machine whose cores differ in speed the fast ones go on hashing.
void BM_SplitSearchHashRate(benchmark::State& state) {
    constexpr std::uint64_t kSlice = std::uint64_t{1} << 16;
    const auto threads = static_cast<std::size_t>(state.range(0));
    runtime::async::BlockingPool pool(threads);
    primitives::BlockHeader header = headers().front();
    header.difficulty_target = 0x03000001;
    std::uint64_t hashes = 0;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::vector<std::future<std::uint64_t>> jobs;
        for (std::size_t i = 0; i < threads; ++i) {
            std::packaged_task<std::uint64_t()> job([header, i, threads, &stop]() mutable {
                const auto share = consensus::nonce_share(i, threads);
                std::uint32_t next = share.begin;
                std::uint64_t done = 0;
                while (!stop.load(std::memory_order_relaxed)) {
                    next = consensus::resume_nonce_search(header, next, kSlice, share).nonce;
                    done += kSlice;
                }
                return done;
            });
            jobs.push_back(job.get_future());
            boost::asio::post(pool.executor(), std::move(job));
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        stop = true;
        for (auto& job : jobs) {
            hashes += job.get();
        }
    }
    report_hashes(state, hashes);
}

void BM_StartToRunning(benchmark::State& state) {
    for (auto _ : state) {
        talyx::testing::TempDir directory;
        const auto started = std::chrono::steady_clock::now();
        cli::testing::NodeProcess node({"--network", "devnet", "--data-dir",
                                        (directory.path() / "data").string(), "--p2p-bind",
                                        "127.0.0.1:0", "--peer", "127.0.0.1:1"});
        if (!node.wait_for("Node is running. Press Ctrl+C to stop.")) {
            state.SkipWithError("the node did not start");
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        node.interrupt();
        node.wait_exit();
    }
}

void BM_OpenNodeInProcess(benchmark::State& state) {
    runtime::log::discard_output();
    for (auto _ : state) {
        state.PauseTiming();
        talyx::testing::TempDir directory;
        node::NodeConfig config;
        config.data_dir = directory.path();
        config.network = primitives::NetworkKind::devnet;
        std::optional<node::NodeResult<node::Node>> opened;
        state.ResumeTiming();
        opened.emplace(node::Node::open(config));
        benchmark::DoNotOptimize(opened);
        state.PauseTiming();
        opened.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_MineNonceAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MiningLoopSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitSearchHashRate)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_StartToRunning)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_OpenNodeInProcess)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
