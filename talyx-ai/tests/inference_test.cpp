/*
 * Exercises InferenceRegistry on a temporary directory, with time supplied by a clock the test
 * sets. The tests create jobs with request, move them with complete or cancel, and compare the
 * results with what get and list_by_address return. Job ids and timestamps follow the clock
 * reading, so exact values can be expected. The last two tests cover two threads racing on one
 * job, and reopening the directory after the registry has closed.
 */
#include <barrier>
#include <thread>

#include <gtest/gtest.h>

#include <talyx/ai/inference.hpp>
#include <talyx/testing/temp_dir.hpp>

#include "fake_wall_clock.hpp"

namespace talyx::ai {
namespace {

using std::chrono::nanoseconds;

const std::string kResultHash(64, 'e');

class InferenceRegistryTest : public ::testing::Test {
  protected:
    // Declaration order matters here. The registry is built from dir and wall, so both must exist
    // first, and it is destroyed before them. The clock handed to it captures a pointer to wall,
    // so wall must outlive the registry's use of it.
    talyx::testing::TempDir dir;
    testing::FakeWallClock wall;
    InferenceRegistry registry = InferenceRegistry::open(dir.path(), wall.clock()).value();

    InferenceJob new_job(std::string_view requester = "alice", std::string_view provider = "bob") {
        return registry.request("model", requester, provider, 10).value();
    }
};

TEST_F(InferenceRegistryTest, JobIdHashesModelRequesterAndNanoseconds) {
    wall.set(nanoseconds(1));
    EXPECT_EQ(registry.request("ab", "cd", "p", 0).value().job_id,
              "73f911105d9c7efee654f5c67eb1177aa7f8b4cca87ec1960c42f70c73bc3af6");
    // Before 1970 the time bytes are all zero.
    wall.set(nanoseconds(-5));
    const auto early = registry.request("ab", "cd", "p", 0).value();
    EXPECT_EQ(early.job_id, "c249c8333b836d34fbaf2f5b92b99e8000205f219154c07a80354cba849b0d3d");
    // A reading before the epoch is held at zero; a plain conversion to unsigned would give a huge
    // time instead.
    EXPECT_EQ(early.created_at, 0u);
}

TEST_F(InferenceRegistryTest, IdDependsOnTheClockButNotOnProviderOrAmount) {
    const auto first = registry.request("m", "r", "p", 1).value();
    // A second registry is needed because the first already holds this id and would step to the
    // next nanosecond, hiding whether provider and amount matter.
    talyx::testing::TempDir other_dir;
    auto other = InferenceRegistry::open(other_dir.path(), wall.clock()).value();
    EXPECT_EQ(other.request("m", "r", "q", 2).value().job_id, first.job_id);
    // One nanosecond past the fake clock's starting value. Both readings fall in the same
    // millisecond, so created_at could not tell the jobs apart, but the id does.
    wall.set(nanoseconds(1'700'000'000'123'456'790));
    EXPECT_NE(registry.request("m", "r", "p", 1).value().job_id, first.job_id);
}

TEST_F(InferenceRegistryTest, RequestsAtOneClockReadingKeepEveryJob) {
    wall.set(nanoseconds(1));
    const auto first = registry.request("ab", "cd", "p", 1).value();
    const auto second = registry.request("ab", "cd", "q", 2).value();
    // The second takes the next nanosecond's id.
    EXPECT_EQ(first.job_id, "73f911105d9c7efee654f5c67eb1177aa7f8b4cca87ec1960c42f70c73bc3af6");
    talyx::testing::TempDir other_dir;
    auto other = InferenceRegistry::open(other_dir.path(), wall.clock()).value();
    // An empty registry reading 2 gives directly the id that the first registry had to reach by
    // stepping on from 1.
    wall.set(nanoseconds(2));
    EXPECT_EQ(second.job_id, other.request("ab", "cd", "q", 2).value().job_id);
    EXPECT_EQ(registry.get(first.job_id).value(), first);
    EXPECT_EQ(registry.get(second.job_id).value(), second);
}

TEST_F(InferenceRegistryTest, NewJobIsPendingInMilliseconds) {
    const auto job = new_job();
    EXPECT_EQ(job.status, InferenceStatus::pending);
    EXPECT_EQ(job.result_hash, std::nullopt);
    EXPECT_EQ(job.completed_at, std::nullopt);
    // The clock starts at 1'700'000'000'123'456'789 ns; dividing by 1'000'000 and dropping the
    // rest gives this value.
    EXPECT_EQ(job.created_at, 1'700'000'000'123u);
    EXPECT_EQ(registry.get(job.job_id).value(), job);
}

TEST_F(InferenceRegistryTest, PendingLeavesOnceToCompletedOrCancelled) {
    enum class Move { complete, cancel };
    struct Case {
        Move first;
        Move second;
    };
    // These are the four ordered pairs of moves, so a finished job is shown to refuse both a
    // repeat and the other move.
    const Case cases[] = {{Move::complete, Move::complete},
                          {Move::cancel, Move::cancel},
                          {Move::cancel, Move::complete},
                          {Move::complete, Move::cancel}};
    int n = 0;
    for (const auto& c : cases) {
        const auto job = new_job("r" + std::to_string(n++));
        const auto apply = [&](Move move) {
            return move == Move::complete ? registry.complete(job.job_id, kResultHash)
                                          : registry.cancel(job.job_id);
        };
        // Set after the request, so in the first case the completion time differs from the
        // creation time. 2'000'000'000'000'000'000 ns is 2'000'000'000'000 ms.
        wall.set(nanoseconds(2'000'000'000'000'000'000));
        const auto done = apply(c.first).value();
        EXPECT_EQ(done.completed_at, 2'000'000'000'000u);
        if (c.first == Move::complete) {
            EXPECT_EQ(done.status, InferenceStatus::completed);
            EXPECT_EQ(done.result_hash, kResultHash);
        } else {
            EXPECT_EQ(done.status, InferenceStatus::cancelled);
            EXPECT_EQ(done.result_hash, std::nullopt);
        }
        auto again = apply(c.second);
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error().message(), "job is not in Pending state: " + job.job_id);
        // The refused move must leave the stored record just as the first move wrote it.
        EXPECT_EQ(registry.get(job.job_id).value(), done);
    }
}

TEST_F(InferenceRegistryTest, CompletionChecksTheHashBeforeTheJob) {
    // Both arguments are bad here: a hash of 63 digits and an unknown job. The hash error comes
    // back, so the hash is checked before the lookup.
    auto short_hash = registry.complete("no such job", kResultHash.substr(1));
    ASSERT_FALSE(short_hash.has_value());
    EXPECT_EQ(short_hash.error().message(),
              "invalid hash (expected 64 lowercase hex chars): " + kResultHash.substr(1));
    EXPECT_EQ(registry.complete("no such job", kResultHash).error().message(),
              "job not found: no such job");
    EXPECT_EQ(registry.cancel("").error().message(), "job not found: ");

    const auto job = new_job();
    // Uppercase digits pass the check and are stored as given, without folding to lowercase.
    const std::string upper(64, 'E');
    EXPECT_EQ(registry.complete(job.job_id, upper).value().result_hash, upper);
}

TEST_F(InferenceRegistryTest, ListsByRequesterOrProviderNewestFirst) {
    const auto older = new_job("alice", "bob");
    wall.set(nanoseconds(1'800'000'000'000'000'000));
    const auto newer = new_job("carol", "alice");
    // Alice is on both sides of this job, yet it must be listed once: the expected size is 3, not
    // 4.
    const auto both = new_job("alice", "alice");
    (void)new_job("erin", "dave");
    const auto listed = registry.list_by_address("alice", 50).value();
    ASSERT_EQ(listed.size(), 3u);
    // Equal times keep job id order.
    EXPECT_EQ(listed[0].job_id, std::min(newer.job_id, both.job_id));
    EXPECT_EQ(listed[1].job_id, std::max(newer.job_id, both.job_id));
    EXPECT_EQ(listed[2], older);
    EXPECT_TRUE(registry.list_by_address("alice", 0).value().empty());
}

TEST_F(InferenceRegistryTest, CompletionRacingCancellationHasOneWinner) {
    for (int round = 0; round < 20; ++round) {
        const auto job = new_job("r" + std::to_string(round));
        std::barrier start(2);
        // An expected needs some starting state, so both results begin as an error that the
        // threads overwrite. Each thread writes its own variable, so they need no lock.
        std::expected<InferenceJob, InferenceError> completed =
            std::unexpected(inference_error::JobNotFound{""});
        auto cancelled = completed;
        {
            std::jthread completer([&] {
                start.arrive_and_wait();
                completed = registry.complete(job.job_id, kResultHash);
            });
            std::jthread canceller([&] {
                start.arrive_and_wait();
                cancelled = registry.cancel(job.job_id);
            });
        }
        // Both jthreads joined at the end of the block above, so the results can be read here.
        // Exactly one of them may hold a value.
        ASSERT_NE(completed.has_value(), cancelled.has_value());
        const auto& loser = completed ? cancelled : completed;
        EXPECT_TRUE(loser.error().is<inference_error::NotPending>());
        const auto& winner = completed ? completed : cancelled;
        EXPECT_EQ(registry.get(job.job_id).value(), *winner);
    }
}

TEST(InferenceRegistry, ReopeningFindsEveryJob) {
    talyx::testing::TempDir dir;
    testing::FakeWallClock wall;
    std::vector<InferenceJob> jobs;
    {
        // The inner scope closes this registry before the same directory is opened again.
        auto registry = InferenceRegistry::open(dir.path(), wall.clock()).value();
        for (const char* requester : {"a", "b", "c"}) {
            jobs.push_back(registry.request("m", requester, "p", 1).value());
        }
        // The saved copies are replaced with the finished records, so the comparison after
        // reopening also covers status, result hash and completion time.
        jobs[1] = registry.complete(jobs[1].job_id, kResultHash).value();
        jobs[2] = registry.cancel(jobs[2].job_id).value();
    }
    auto reopened = InferenceRegistry::open(dir.path(), wall.clock()).value();
    for (const auto& job : jobs) {
        EXPECT_EQ(reopened.get(job.job_id).value(), job);
    }
    EXPECT_EQ(reopened.list_by_address("p", 10).value().size(), 3u);
}

}  // namespace
}  // namespace talyx::ai
