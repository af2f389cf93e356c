// The guard's block observation: a quiet block (the goal is under 5 µs) and a block that raises
// one alert, beside the one ML-DSA-87 signature that alert costs, measured in the same process.

#include <array>

#include <benchmark/benchmark.h>

#include <talyx/guard/network_guard.hpp>
#include <talyx/runtime/log.hpp>
#include <talyx/wallet/address.hpp>

namespace {

using namespace talyx;

constexpr std::uint32_t kStart = 1'700'000'000;

guard::NetworkGuard bench_guard() {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(9);
    auto keypair = crypto::KeyPair::from_secret_bytes(seed).value();
    auto public_key = keypair.public_key();
    auto address = wallet::address::format_address(keypair.pubkey_hash());
    return guard::NetworkGuard(
        guard::GuardIdentity{std::move(keypair), std::move(public_key), std::move(address)});
}

primitives::Block block_at(std::uint32_t timestamp) {
    primitives::Block block;
    block.header.timestamp = timestamp;
    block.header.difficulty_target = 0x1d00ffff;
    block.transactions.resize(10);
    return block;
}

// Blocks 30 s apart: every rule runs, none fires.
void BM_ObserveQuietBlock(benchmark::State& state) {
    runtime::log::discard_output();
    auto guard = bench_guard();
    std::uint64_t height = 0;
    for (int i = 0; i < 100; ++i) {
        ++height;
        guard.observe_block(block_at(kStart + static_cast<std::uint32_t>(height) * 30), height);
    }
    for (auto _ : state) {
        ++height;
        auto alerts =
            guard.observe_block(block_at(kStart + static_cast<std::uint32_t>(height) * 30), height);
        benchmark::DoNotOptimize(alerts);
    }
}

// Each block jumps two hours forward: one timestamp alert, signed, per block.
void BM_ObserveBlockWithOneAlert(benchmark::State& state) {
    runtime::log::discard_output();
    auto guard = bench_guard();
    std::uint64_t height = 0;
    for (auto _ : state) {
        ++height;
        auto alerts = guard.observe_block(
            block_at(kStart + static_cast<std::uint32_t>(height % 100'000) * 7201), height);
        benchmark::DoNotOptimize(alerts);
    }
}

// The signatures alone, of the same messages as above: signing takes a varying number of rounds
// per message, so one fixed message would not show the average.
void BM_SignAlertMessage(benchmark::State& state) {
    auto guard = bench_guard();
    std::uint64_t height = 0;
    for (auto _ : state) {
        ++height;
        const auto message = guard::alert_signing_message(
            guard::AnomalyKind::timestamp_manipulation, height, guard::score_milli(7.0003));
        auto signature = guard.identity().keypair.sign(message);
        benchmark::DoNotOptimize(signature);
    }
}

BENCHMARK(BM_ObserveQuietBlock);
BENCHMARK(BM_ObserveBlockWithOneAlert)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SignAlertMessage)->Unit(benchmark::kMicrosecond);

}  // namespace
