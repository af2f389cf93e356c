// The AI marketplace's lists, records and stake writes. The lists keep the best `limit` of
// 100,000 records in a bounded heap; the baseline decodes every record, sorts them all and cuts,
// as a plain implementation would. The held-records counter shows the memory each keeps. Record
// coding is set beside copying the same bytes, and stake additions beside a plain store write.

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <talyx/ai/records.hpp>
#include <talyx/ai/registry.hpp>
#include <talyx/ai/reputation.hpp>
#include <talyx/testing/temp_dir.hpp>

#include "store/store.hpp"

namespace {

namespace ai = talyx::ai;
namespace store = talyx::ai::store;

constexpr std::size_t kRecords = 100'000;
constexpr std::size_t kLimit = 50;

// Writes i in lowercase hex, right-aligned in 64 characters, filling from the last place back. For
// 26 the loop puts 'a' at index 63 and '1' at 62 and leaves zeros before them; for 0 it does not
// run and the text stays all zeros. The fixed width makes text order equal number order, which the
// tie rules of the sorts below rely on.
std::string hash_text(std::size_t i) {
    std::string text(64, '0');
    for (std::size_t at = 63; i != 0; --at, i /= 16) {
        text[at] = "0123456789abcdef"[i % 16];
    }
    return text;
}

// The 100,000 records share 5,000 registration seconds, 20 to each. A page of 50 newest therefore
// takes 20 records at offset 4,999, 20 at 4,998 and 10 at 4,997, so the cut falls inside a tie and
// the hash order decides which records make the page.
ai::ModelRecord model(std::size_t i) {
    // Times repeat, so ties are common as in real registrations within one second.
    return ai::ModelRecord{hash_text(i), "model " + std::to_string(i),
                           "1.0",        "a model registered for the benchmark",
                           "tlz",        1'700'000'000 + i % 5'000};
}

// Partitions are picked by their place in these lists. fill and the baselines both take index 0,
// so "models" and "ratings" have to stay first.
constexpr std::array<std::string_view, 1> kModelPartitions{"models"};
constexpr std::array<std::string_view, 3> kReputationPartitions{"ratings", "stakes", "raters"};

// Writes the same models and rating accumulators into a data directory's two stores.
void fill(const std::filesystem::path& dir) {
    // The Store is a temporary that is gone at the end of the statement; only its partition is
    // kept. Both partitions go out of scope when fill returns, before the Fixture opens the same
    // folders again.
    auto models = store::Store::open(dir / "ai_registry", kModelPartitions).value().partition(0);
    auto ratings =
        store::Store::open(dir / "ai_reputation", kReputationPartitions).value().partition(0);
    // The accumulator figures cycle with periods 7, 29 and 11, so a triple returns after 2,233
    // records and occurs 44 or 45 times in all. Record 10, for example, gets {4, 13, 10}. The
    // ranked lists thus have many equal entries to order by hash.
    for (std::size_t i = 0; i < kRecords; ++i) {
        const auto record = model(i);
        (void)models.put(record.model_hash, ai::encode_record(record));
        (void)ratings.put(record.model_hash,
                          ai::encode_record(ai::RatingAccumulator{1 + i % 7, 3 + i % 29, i % 11}));
    }
}

// Two data directories with the same records: one for the services, one read raw by the
// baselines.
struct Fixture {
    // The directories are declared first so that they are destroyed last, after the services and
    // partitions that use files inside them.
    talyx::testing::TempDir service_dir;
    talyx::testing::TempDir baseline_dir;
    std::unique_ptr<ai::ModelRegistry> registry;
    std::unique_ptr<ai::ReputationRegistry> reputation;
    std::optional<store::Partition> models_baseline;
    std::optional<store::Partition> ratings_baseline;

    // Built once, on the first call, and shared by the benchmarks here. Initialization of a local
    // static is thread-safe, so the 8-thread runs may all call this at once. What a benchmark
    // writes stays in the stores for the later ones.
    static Fixture& get() {
        static Fixture fixture;
        return fixture;
    }

  private:
    Fixture() {
        // Both directories are filled before anything is opened for reading, so the services start
        // on complete stores.
        fill(service_dir.path());
        fill(baseline_dir.path());
        registry = std::make_unique<ai::ModelRegistry>(
            ai::ModelRegistry::open(service_dir.path()).value());
        reputation = std::make_unique<ai::ReputationRegistry>(
            ai::ReputationRegistry::open(service_dir.path()).value());
        models_baseline = store::Store::open(baseline_dir.path() / "ai_registry", kModelPartitions)
                              .value()
                              .partition(0);
        ratings_baseline =
            store::Store::open(baseline_dir.path() / "ai_reputation", kReputationPartitions)
                .value()
                .partition(0);
    }
};

void BM_BaselineListRecentSortAll(benchmark::State& state) {
    auto& fixture = Fixture::get();
    for (auto _ : state) {
        std::vector<ai::ModelRecord> all;
        (void)fixture.models_baseline->scan(
            [&](std::string_view, std::span<const std::uint8_t> value) {
                // A value that does not decode is passed over and the scan goes on.
                if (auto record = ai::decode_value(value, ai::decode_model_record)) {
                    all.push_back(std::move(*record));
                }
            });
        // As a stable sort of the key-ordered scan would.
        std::ranges::sort(all, [](const auto& a, const auto& b) {
            // Newest first, and at equal times the smaller hash: record 4,999 comes before 9,999,
            // which was registered in the same second. The hashes are distinct, so no two records
            // compare equal and the unstable sort still has one possible result.
            return a.registered_at != b.registered_at ? a.registered_at > b.registered_at
                                                      : a.model_hash < b.model_hash;
        });
        // Taken before the cut, so it shows the full number of decoded records and not the 50 that
        // remain.
        state.counters["records_held"] = static_cast<double>(all.size());
        // The minimum keeps resize from padding a shorter list with blank records.
        all.resize(std::min(all.size(), kLimit));
        benchmark::DoNotOptimize(all);
    }
}
BENCHMARK(BM_BaselineListRecentSortAll)->Unit(benchmark::kMillisecond);

void BM_ListRecent(benchmark::State& state) {
    auto& fixture = Fixture::get();
    for (auto _ : state) {
        auto listed = fixture.registry->list_recent(kLimit).value();
        benchmark::DoNotOptimize(listed);
    }
    // The limit asked for, which bounds the heap, not a count read back from the registry.
    state.counters["records_held"] = static_cast<double>(kLimit);
}
BENCHMARK(BM_ListRecent)->Unit(benchmark::kMillisecond);

void BM_BaselineRankedModelsSortAll(benchmark::State& state) {
    auto& fixture = Fixture::get();
    for (auto _ : state) {
        std::vector<ai::ModelReputation> all;
        (void)fixture.ratings_baseline->scan(
            [&](std::string_view key, std::span<const std::uint8_t> value) {
                if (auto accumulator = ai::decode_value(value, ai::decode_rating_accumulator)) {
                    all.push_back(ai::model_reputation(std::string(key), *accumulator));
                }
            });
        std::ranges::sort(all, [](const auto& a, const auto& b) {
            return a.score != b.score ? a.score > b.score : a.model_hash < b.model_hash;
        });
        state.counters["records_held"] = static_cast<double>(all.size());
        all.resize(std::min(all.size(), kLimit));
        benchmark::DoNotOptimize(all);
    }
}
BENCHMARK(BM_BaselineRankedModelsSortAll)->Unit(benchmark::kMillisecond);

void BM_RankedModels(benchmark::State& state) {
    auto& fixture = Fixture::get();
    for (auto _ : state) {
        auto ranked = fixture.reputation->ranked_models(kLimit).value();
        benchmark::DoNotOptimize(ranked);
    }
    state.counters["records_held"] = static_cast<double>(kLimit);
}
BENCHMARK(BM_RankedModels)->Unit(benchmark::kMillisecond);

ai::InferenceJob sample_job() {
    return ai::InferenceJob{hash_text(7),   hash_text(8),      "tlz-requester",
                            "tlz-provider", 100'000,           ai::InferenceStatus::completed,
                            hash_text(9),   1'700'000'000'000, 1'700'000'000'500};
}

void BM_BaselineCopyJobBytes(benchmark::State& state) {
    // Encoded once outside the loop, so an iteration times one allocation and copy of exactly as
    // many bytes as the encode benchmark produces.
    const auto bytes = ai::encode_record(sample_job());
    for (auto _ : state) {
        std::vector<std::uint8_t> copy(bytes);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_BaselineCopyJobBytes);

void BM_EncodeInferenceJob(benchmark::State& state) {
    const auto job = sample_job();
    for (auto _ : state) {
        auto bytes = ai::encode_record(job);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_EncodeInferenceJob);

void BM_DecodeInferenceJob(benchmark::State& state) {
    const auto bytes = ai::encode_record(sample_job());
    for (auto _ : state) {
        auto job = ai::decode_value(bytes, ai::decode_inference_job);
        benchmark::DoNotOptimize(job);
    }
}
BENCHMARK(BM_DecodeInferenceJob);

void BM_BaselineStorePut(benchmark::State& state) {
    auto& fixture = Fixture::get();
    const auto value = ai::encode_record(ai::ProviderStake{"provider", 5, 1'700'000'000});
    // Each thread overwrites one key of its own, so the number of keys does not grow with the
    // iterations.
    const std::string key = "stake-baseline-" + std::to_string(state.thread_index());
    for (auto _ : state) {
        (void)fixture.ratings_baseline->put(key, value);
    }
    state.SetItemsProcessed(state.iterations());
}
// Registers one run with 1 thread and one with 8. Wall time is used because time a thread spends
// waiting on the store would not show in its CPU time.
BENCHMARK(BM_BaselineStorePut)->Threads(1)->Threads(8)->UseRealTime();

void BM_AddStake(benchmark::State& state) {
    auto& fixture = Fixture::get();
    for (auto _ : state) {
        // All threads name the same provider, unlike the baseline with its key per thread, so the
        // 8-thread run measures additions that meet on one record.
        auto stake = fixture.reputation->add_stake("provider", 1);
        benchmark::DoNotOptimize(stake);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddStake)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
