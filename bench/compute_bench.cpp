// The compute protocol's scans. submit_job reads every stored job to count the requester's
// active ones among its 1,000 newest; list_active_workers ranks 10,000 workers for a page of 50.
// Both keep only the page in a bounded heap; the baselines decode every record, sort them all
// and cut, as a plain implementation would. The held-records counter shows the memory each keeps.

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <talyx/ai/compute.hpp>
#include <talyx/testing/temp_dir.hpp>

#include "store/store.hpp"

namespace {

namespace ai = talyx::ai;
namespace store = talyx::ai::store;

constexpr std::size_t kJobs = 100'000;
// Each owns 1,000 finalized jobs, so every scan keeps a full page of the requester's.
constexpr std::size_t kRequesters = 100;
// Equal to the 100,000 / 100 jobs each requester owns, so the baseline's cut at this number
// removes nothing.
constexpr std::size_t kJobsKept = 1'000;
constexpr std::size_t kWorkers = 10'000;
constexpr std::size_t kWorkerPage = 50;

// Lowercase hex, right-aligned over 64 zeros: 26 ends in "1a", and 0 leaves the zeros untouched.
// With a fixed width, ids sort as their numbers do.
std::string hash_text(std::size_t i) {
    std::string text(64, '0');
    for (std::size_t at = 63; i != 0; --at, i /= 16) {
        text[at] = "0123456789abcdef"[i % 16];
    }
    return text;
}

// Takes turns through 100 names, so requester(105) is requester(5).
std::string requester(std::size_t i) {
    return "tlz-requester-" + std::to_string(i % kRequesters);
}

// The four hashes come from separate number ranges: job 5 uses 5, 100,005, 200,005 and 300,005, so
// none equals another. Creation times repeat after 5,000 jobs. Requester 5 owns jobs 5, 105, 205
// and so on, which fall on 50 different times with 20 jobs at each, so ties occur within one
// requester's list.
ai::ComputeJob finalized_job(std::size_t i) {
    return ai::ComputeJob{hash_text(i),
                          ai::ComputeJobType::inference,
                          hash_text(i + kJobs),
                          hash_text(i + 2 * kJobs),
                          requester(i),
                          1'000,
                          1'700'003'600,
                          300,
                          ai::compute_status::Finalized{hash_text(i + 3 * kJobs), 1'700'000'400},
                          1'700'000'000 + i % 5'000,
                          1'000'000};
}

// One worker in ten is inactive, leaving 9,000. The 500 scores from 0.5 to 0.999 belong to 20
// workers each, so a page of 50 takes the workers at 0.999 and 0.998 and half of those at 0.997,
// and the id decides which half.
ai::WorkerRegistration worker(std::size_t i) {
    // Scores repeat, as after equal numbers of slashes and successes.
    return ai::WorkerRegistration{
        "tlz-worker-" + std::to_string(i), 1'000,  1'700'000'000, i % 10 != 0,
        0.5 + (i % 500) / 1000.0,          i % 40, i % 30,        i % 3};
}

// Index 0 is the partition used throughout, so "jobs" has to stay first.
constexpr std::array<std::string_view, 2> kProtocolPartitions{"jobs", "disputes"};
constexpr std::array<std::string_view, 1> kWorkerPartitions{"workers"};

// The partitions are released on return, before the Fixture opens the same folders.
void fill(const std::filesystem::path& dir) {
    auto jobs = store::Store::open(dir / "ai_protocol", kProtocolPartitions).value().partition(0);
    for (std::size_t i = 0; i < kJobs; ++i) {
        const auto job = finalized_job(i);
        (void)jobs.put(job.job_id, ai::encode_record(job));
    }
    auto workers = store::Store::open(dir / "ai_workers", kWorkerPartitions).value().partition(0);
    for (std::size_t i = 0; i < kWorkers; ++i) {
        const auto registration = worker(i);
        (void)workers.put(registration.worker_id, ai::encode_record(registration));
    }
}

// Submitted jobs go into the service's directory only, so the baseline keeps scanning exactly
// 100,000 jobs. The directories come first so that they are destroyed after everything that has
// files open in them.
struct Fixture {
    talyx::testing::TempDir service_dir;
    talyx::testing::TempDir baseline_dir;
    std::unique_ptr<ai::ComputeProtocol> protocol;
    std::optional<store::Partition> jobs_baseline;
    std::optional<store::Partition> workers_baseline;

    // Built on the first call, ahead of the timing loop, and shared by the benchmarks here.
    static Fixture& get() {
        static Fixture fixture;
        return fixture;
    }

  private:
    Fixture() {
        fill(service_dir.path());
        fill(baseline_dir.path());
        protocol = std::make_unique<ai::ComputeProtocol>(
            ai::ComputeProtocol::open(service_dir.path()).value());
        jobs_baseline = store::Store::open(baseline_dir.path() / "ai_protocol", kProtocolPartitions)
                            .value()
                            .partition(0);
        workers_baseline = store::Store::open(baseline_dir.path() / "ai_workers", kWorkerPartitions)
                               .value()
                               .partition(0);
    }
};

void BM_BaselineRequesterJobsSortAll(benchmark::State& state) {
    auto& fixture = Fixture::get();
    // May start at 0 in each run, unlike the counter in BM_SubmitJob, because the baseline writes
    // nothing.
    std::size_t call = 0;
    for (auto _ : state) {
        const std::string wanted = requester(call++);
        std::vector<ai::ComputeJob> all;
        (void)fixture.jobs_baseline->scan(
            [&](std::string_view, std::span<const std::uint8_t> value) {
                auto job = ai::decode_value(value, ai::decode_compute_job);
                // The requester is known only after decoding, so all 100,000 jobs are decoded to
                // keep 1,000. Values that do not decode are passed over.
                if (job && job->requester == wanted) {
                    all.push_back(std::move(*job));
                }
            });
        std::ranges::sort(all, [](const auto& a, const auto& b) {
            // Newest first, then the smaller id. Ids are unique, so the order is complete and the
            // unstable sort gives one result.
            return a.created_at != b.created_at ? a.created_at > b.created_at : a.job_id < b.job_id;
        });
        state.counters["records_held"] = static_cast<double>(all.size());
        all.resize(std::min(all.size(), kJobsKept));
        benchmark::DoNotOptimize(all);
    }
}
BENCHMARK(BM_BaselineRequesterJobsSortAll)->Unit(benchmark::kMillisecond);

void BM_SubmitJob(benchmark::State& state) {
    auto& fixture = Fixture::get();
    // Counts on across the runs the library makes to size its iterations: a job submitted once
    // stays in the store.
    static std::size_t call = 0;
    for (auto _ : state) {
        // A new model per call; the requesters take turns, so none nears the active-job cap.
        auto job =
            fixture.protocol->submit_job({"inference", hash_text(4 * kJobs + call), hash_text(1),
                                          requester(call), 1'000, 3'600, 1'000'000});
        // Advanced before the result is checked, so a later run does not offer the model of a
        // failed call again. Models start at 400,000, above the numbers used by the stored jobs.
        ++call;
        if (!job) {
            // One failure ends the run with its message, so refused submissions are not timed as
            // successful ones.
            state.SkipWithError(job.error().message().c_str());
            break;
        }
    }
    state.counters["records_held"] = static_cast<double>(kJobsKept);
}
BENCHMARK(BM_SubmitJob)->Unit(benchmark::kMillisecond);

void BM_BaselineActiveWorkersSortAll(benchmark::State& state) {
    auto& fixture = Fixture::get();
    for (auto _ : state) {
        std::vector<ai::WorkerRegistration> all;
        (void)fixture.workers_baseline->scan(
            [&](std::string_view, std::span<const std::uint8_t> value) {
                auto registration = ai::decode_value(value, ai::decode_worker_registration);
                // Inactive workers are dropped before the sort, so 9,000 of the 10,000 are held.
                if (registration && registration->active) {
                    all.push_back(std::move(*registration));
                }
            });
        std::ranges::sort(all, [](const auto& a, const auto& b) {
            // Best score first, then the id compared as text: at 0.997 "tlz-worker-1497" comes
            // before "tlz-worker-497", because '1' sorts before '4'.
            return a.reputation_score != b.reputation_score
                       ? a.reputation_score > b.reputation_score
                       : a.worker_id < b.worker_id;
        });
        // Recorded before the cut to 50, to show what the sort had to hold.
        state.counters["records_held"] = static_cast<double>(all.size());
        all.resize(std::min(all.size(), kWorkerPage));
        benchmark::DoNotOptimize(all);
    }
}
BENCHMARK(BM_BaselineActiveWorkersSortAll)->Unit(benchmark::kMillisecond);

void BM_ListActiveWorkers(benchmark::State& state) {
    auto& fixture = Fixture::get();
    for (auto _ : state) {
        auto listed = fixture.protocol->list_active_workers(kWorkerPage).value();
        benchmark::DoNotOptimize(listed);
    }
    // The page size asked for, set once after the loop, not a figure measured inside the protocol.
    state.counters["records_held"] = static_cast<double>(kWorkerPage);
}
BENCHMARK(BM_ListActiveWorkers)->Unit(benchmark::kMillisecond);

}  // namespace
