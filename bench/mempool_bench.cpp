// Admission into a full pool of 50,000 entries (every admission evicts the cheapest) and the
// selection of the whole pool in index order, as a block template takes it. Each stands beside
// a std::map doing the least the same job needs: computing the txid, keying the transaction by
// (fee rate, txid), dropping the cheapest key, walking the keys from the top.

#include <map>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include <talyx/node/mempool.hpp>

namespace {

using namespace talyx;
using primitives::Hash256;
using primitives::Transaction;

constexpr std::size_t kPoolEntries = 50'000;
// More newcomers than the pool holds, so one cycling back has long been evicted.
constexpr std::size_t kNewcomers = 65'536;
constexpr std::uint64_t kSize = 200;

// A 200-byte transfer spending an outpoint of its own; the signature bytes pad it.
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
    tx.inputs[0].signature.bytes.assign(kSize - 70, 0xab);
    return tx;
}

std::vector<Transaction> transfers(std::uint64_t first, std::size_t count) {
    std::vector<Transaction> out;
    out.reserve(count);
    for (std::uint64_t id = first; id < first + count; ++id) {
        out.push_back(transfer(id));
    }
    return out;
}

const std::vector<Transaction>& pooled() {
    static const std::vector<Transaction> txs = transfers(0, kPoolEntries);
    return txs;
}

const std::vector<Transaction>& newcomers() {
    static const std::vector<Transaction> txs = transfers(kPoolEntries, kNewcomers);
    return txs;
}

// The byte limit never binds, so the fee floor stays at 1 and the count limit decides.
node::Mempool full_pool() {
    node::Mempool pool(std::uint64_t{1} << 40, kPoolEntries);
    for (const auto& tx : pooled()) {
        (void)pool.add_transaction(tx, 10 * kSize);
    }
    return pool;
}

using BaselineMap = std::map<std::pair<std::uint64_t, Hash256>, Transaction>;

BaselineMap full_map() {
    BaselineMap map;
    for (const auto& tx : pooled()) {
        map.emplace(std::pair{std::uint64_t{10}, tx.txid()}, tx);
    }
    return map;
}

// Each newcomer pays more per byte than everything before it, so it always evicts.
void BM_BaselineMapInsertEvict(benchmark::State& state) {
    BaselineMap map = full_map();
    std::uint64_t fee_rate = 11;
    std::size_t next = 0;
    for (auto _ : state) {
        const Transaction& tx = newcomers()[next];
        next = (next + 1) % kNewcomers;
        map.erase(map.begin());
        map.emplace(std::pair{fee_rate++, tx.txid()}, tx);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_BaselineMapInsertEvict);

void BM_AdmitIntoFullPool(benchmark::State& state) {
    node::Mempool pool = full_pool();
    std::uint64_t fee_rate = 11;
    std::size_t next = 0;
    for (auto _ : state) {
        const Transaction& tx = newcomers()[next];
        next = (next + 1) % kNewcomers;
        if (!pool.add_transaction(tx, fee_rate++ * kSize)) {
            state.SkipWithError("admission refused");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_AdmitIntoFullPool);

void BM_BaselineMapWalkFromTop(benchmark::State& state) {
    const BaselineMap map = full_map();
    for (auto _ : state) {
        std::vector<std::pair<Hash256, Transaction>> selected;
        selected.reserve(map.size());
        for (auto entry = map.rbegin(); entry != map.rend(); ++entry) {
            selected.emplace_back(entry->first.second, entry->second);
        }
        benchmark::DoNotOptimize(selected.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoolEntries));
}
BENCHMARK(BM_BaselineMapWalkFromTop)->Unit(benchmark::kMillisecond);

void BM_CollectInIndexOrder(benchmark::State& state) {
    const node::Mempool pool = full_pool();
    for (auto _ : state) {
        auto selected = pool.collect_in_index_order();
        benchmark::DoNotOptimize(selected.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoolEntries));
}
BENCHMARK(BM_CollectInIndexOrder)->Unit(benchmark::kMillisecond);

}  // namespace
