// Nonce search throughput in headers per second, beside one-shot header hashing measured in the
// same process.

#include <cstdint>

#include <benchmark/benchmark.h>

#include <talyx/consensus/mining.hpp>
#include <talyx/primitives/block.hpp>

// The private backend hook of the hashing library.
#include "sha256/compress.hpp"

namespace {

using talyx::primitives::BlockHeader;
namespace sha256 = talyx::primitives::sha256;

// A zero target (bits 0): no nonce meets it, so every search runs to its attempt limit.
BlockHeader unminable_header() {
    BlockHeader header;
    header.version = 1;
    header.prev_block_hash.bytes.fill(0x11);
    header.merkle_root.bytes.fill(0x22);
    header.timestamp = 1'700'000'000;
    header.difficulty_target = 0;
    return header;
}

// Baseline: the header encoded and double-hashed from scratch for every nonce.
void BlockHeaderHashOneShot(benchmark::State& state) {
    BlockHeader header = unminable_header();
    for (auto _ : state) {
        ++header.nonce;
        benchmark::DoNotOptimize(header.hash());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BlockHeaderHashOneShot);

// Items are headers hashed: each iteration is one search of range(0) attempts.
void MineNonceUnminable(benchmark::State& state) {
    const auto attempts = static_cast<std::uint64_t>(state.range(0));
    BlockHeader header = unminable_header();
    for (auto _ : state) {
        benchmark::DoNotOptimize(talyx::consensus::mine_nonce(header, attempts));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(MineNonceUnminable)->Arg(1 << 16);

// The same search on each hashing backend the CPU runs, so that a CPU with the SHA extensions
// also measures the lanes the node takes on a CPU without them.
void MineNonceUnminableOn(benchmark::State& state, sha256::Backend backend) {
    if (!sha256::detail::supported(backend)) {
        state.SkipWithError("this CPU cannot run this backend");
        return;
    }
    const sha256::detail::ScopedBackendOverride use(backend);
    MineNonceUnminable(state);
}
BENCHMARK_CAPTURE(MineNonceUnminableOn, sha_extensions, sha256::Backend::sha_extensions)
    ->Arg(1 << 16);
BENCHMARK_CAPTURE(MineNonceUnminableOn, avx512, sha256::Backend::avx512)->Arg(1 << 16);
BENCHMARK_CAPTURE(MineNonceUnminableOn, avx2, sha256::Backend::avx2)->Arg(1 << 16);
BENCHMARK_CAPTURE(MineNonceUnminableOn, portable, sha256::Backend::portable)->Arg(1 << 16);

}  // namespace
