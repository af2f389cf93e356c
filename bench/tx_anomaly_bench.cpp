// The transaction anomaly detector fed 1,000,000 transactions, each paying an account of its
// own, under a clock that moves a fixed step per transaction: 100 ms keeps 601 accounts inside
// the minute, 0 puts every one in it. Reports the process's resident memory growth over the run
// with the detector still alive, and the time per transaction beside a baseline in the same
// process that does the least each analysis must: the txid's hex text and one table insert and
// erase per transaction.

#include <chrono>
#include <fstream>
#include <malloc.h>
#include <string>
#include <unordered_map>

#include <benchmark/benchmark.h>

#include <talyx/node/hash256_hasher.hpp>
#include <talyx/node/tx_anomaly.hpp>

namespace {

using namespace talyx;
using primitives::Hash256;

constexpr std::size_t kTransactions = 1'000'000;

double resident_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

Hash256 account_number(std::size_t number) {
    Hash256 account;
    for (std::size_t i = 0; i < sizeof(number); ++i) {
        account.bytes[i] = static_cast<std::uint8_t>(number >> (8 * i));
    }
    return account;
}

primitives::Transaction clean_transfer() {
    primitives::Transaction tx;
    tx.tx_type = primitives::TxType::transfer;
    tx.inputs.resize(1);
    tx.outputs.push_back(primitives::TxOutput{primitives::Amount::unchecked(1'000), Hash256{}});
    return tx;
}

void BM_DistinctAccounts(benchmark::State& state) {
    const std::chrono::milliseconds step(state.range(0));
    for (auto _ : state) {
        // What an earlier case freed goes back to the system first, so that it is not counted
        // as this case's memory reused.
        malloc_trim(0);
        const double before = resident_mib();
        runtime::MonotonicClock::time_point now{};
        node::TxAnomalyDetector detector([&now] { return now; });
        primitives::Transaction tx = clean_transfer();
        for (std::size_t i = 0; i < kTransactions; ++i) {
            now += step;
            tx.outputs[0].pubkey_hash = account_number(i);
            benchmark::DoNotOptimize(detector.analyze_transaction(tx.outputs[0].pubkey_hash, tx));
        }
        state.counters["rss_growth_mib"] = resident_mib() - before;
        state.counters["active_accounts"] =
            static_cast<double>(detector.stats().stats.active_addresses_60s);
    }
    state.counters["per_tx"] = benchmark::Counter(
        static_cast<double>(kTransactions),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DistinctAccounts)->Arg(100)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Baseline_HexAndOneTableEntry(benchmark::State& state) {
    for (auto _ : state) {
        std::unordered_map<Hash256, std::size_t, node::Hash256Hasher> table;
        for (std::size_t i = 0; i < kTransactions; ++i) {
            const Hash256 account = account_number(i);
            benchmark::DoNotOptimize(account.to_hex());
            table.emplace(account, 1);
            table.erase(account);
        }
    }
    state.counters["per_tx"] = benchmark::Counter(
        static_cast<double>(kTransactions),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Baseline_HexAndOneTableEntry)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
