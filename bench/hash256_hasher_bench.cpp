// The table hasher of txids and block hashes beside the least a hasher can do: taking the first
// 8 bytes as they are. Both alone over 4,096 hashes, and as the hasher of a 4,096-entry table
// asked for each of its keys.

#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>

#include <talyx/node/hash256_hasher.hpp>

namespace {

using talyx::primitives::Hash256;

constexpr std::size_t kHashes = 4'096;

struct FirstWordHasher {
    std::size_t operator()(const Hash256& hash) const noexcept {
        std::uint64_t word = 0;
        std::memcpy(&word, hash.bytes.data(), sizeof word);
        return static_cast<std::size_t>(word);
    }
};

// Hashes of random-looking bytes from a fixed generator, so that runs compare.
const std::vector<Hash256>& hashes() {
    static const std::vector<Hash256> made = [] {
        std::vector<Hash256> out(kHashes);
        std::uint64_t state = 0x9e3779b97f4a7c15;
        for (Hash256& hash : out) {
            for (std::uint8_t& byte : hash.bytes) {
                state = state * 6364136223846793005 + 1442695040888963407;
                byte = static_cast<std::uint8_t>(state >> 56);
            }
        }
        return out;
    }();
    return made;
}

template <typename Hasher>
void hash_all(benchmark::State& state) {
    const Hasher hasher;
    for (auto _ : state) {
        std::size_t sum = 0;
        for (const Hash256& hash : hashes()) {
            sum += hasher(hash);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kHashes));
}

template <typename Hasher>
void find_all(benchmark::State& state) {
    const std::unordered_set<Hash256, Hasher> table(hashes().begin(), hashes().end());
    for (auto _ : state) {
        std::size_t found = 0;
        for (const Hash256& hash : hashes()) {
            found += table.count(hash);
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kHashes));
}

void BM_BaselineFirstWordHash(benchmark::State& state) {
    hash_all<FirstWordHasher>(state);
}
BENCHMARK(BM_BaselineFirstWordHash);

void BM_Hash256HasherHash(benchmark::State& state) {
    hash_all<talyx::node::Hash256Hasher>(state);
}
BENCHMARK(BM_Hash256HasherHash);

void BM_BaselineFirstWordTableFind(benchmark::State& state) {
    find_all<FirstWordHasher>(state);
}
BENCHMARK(BM_BaselineFirstWordTableFind);

void BM_Hash256HasherTableFind(benchmark::State& state) {
    find_all<talyx::node::Hash256Hasher>(state);
}
BENCHMARK(BM_Hash256HasherTableFind);

}  // namespace
