/*
 * Checks the registrations of workers and verifiers: who may register, how slashes and job
 * outcomes change stake, score and counters, and which workers are listed. A registration starts
 * active with a score of 1.0; a slash multiplies the score by 0.85 and a success adds 0.002, up to
 * 1.0. Most checks compare whole records, so a field that changes by mistake is caught too. The
 * last case runs the same updates from several threads, where each read and write of a record must
 * act as one step.
 */
#include <barrier>
#include <thread>

#include <gtest/gtest.h>

#include <talyx/ai/json.hpp>

#include "compute_fixture.hpp"

namespace talyx::ai {
namespace {

using testing::ComputeProtocolTest;

TEST_F(ComputeProtocolTest, RegistrationNeedsTheMinimumStakeAndANewId) {
    // One below each minimum is refused and the minimum itself is accepted: 1000 for a worker,
    // 5000 for a verifier.
    EXPECT_EQ(protocol->register_worker({"w", 999}).error().message(),
              "insufficient stake: required 1000, have 999");
    EXPECT_EQ(protocol->register_verifier({"v", 4999}).error().message(),
              "insufficient stake: required 5000, have 4999");
    const WorkerRegistration worker = protocol->register_worker({"w", 1000}).value();
    const VerifierRegistration verifier = protocol->register_verifier({"v", 5000}).value();
    EXPECT_EQ(
        dump(to_json(worker)),
        R"({"worker_id":"w","stake_sat":1000,"registered_at":1000000,"active":true,)"
        R"("reputation_score":1.0,"total_jobs":0,"successful_jobs":0,"fraud_convictions":0})");
    EXPECT_EQ(verifier, (VerifierRegistration{"v", 5000, 1'000'000, true, 1.0, 0, 0, 0}));

    // A known id is refused even with more stake; a low stake is reported first.
    EXPECT_EQ(protocol->register_worker({"w", 9000}).error().message(),
              "worker not found: Worker w already registered");
    EXPECT_EQ(protocol->register_verifier({"v", 9000}).error().message(),
              "verifier not found: Verifier v already registered");
    EXPECT_EQ(protocol->register_worker({"w", 1}).error().message(),
              "insufficient stake: required 1000, have 1");
    // The refused attempts with 9000 neither replaced the records nor added to their stake.
    EXPECT_EQ(protocol->get_worker("w").value(), worker);
    EXPECT_EQ(protocol->get_verifier("v").value(), verifier);
    // Looking up an unknown id succeeds with an empty value, whereas slashing one is an error.
    EXPECT_EQ(protocol->get_worker("nobody").value(), std::nullopt);
}

TEST_F(ComputeProtocolTest, SlashesLowerStakeAndScoreAndTwelveDeactivate) {
    register_worker("w", 3000);
    // Taking 5000 from a stake of 3000 stops at zero; an unsigned subtraction would wrap to a huge
    // stake. The worker stays active even with nothing left, so the minimum stake counts at
    // registration and not here.
    WorkerRegistration slashed = protocol->slash_worker("w", 5000).value();
    EXPECT_EQ(slashed.stake_sat, 0u);
    EXPECT_EQ(slashed.fraud_convictions, 1u);
    EXPECT_DOUBLE_EQ(slashed.reputation_score, 0.85);
    EXPECT_TRUE(slashed.active);
    // Slashes 2 to 11 bring the score to 0.85^11, about 0.167, which is still active. The twelfth
    // brings it to about 0.142 and deactivates the worker.
    for (int i = 2; i <= 11; ++i) {
        slashed = protocol->slash_worker("w", 1).value();
    }
    EXPECT_NEAR(slashed.reputation_score, 0.167, 0.001);
    EXPECT_TRUE(slashed.active);
    slashed = protocol->slash_worker("w", 1).value();
    EXPECT_NEAR(slashed.reputation_score, 0.142, 0.001);
    EXPECT_FALSE(slashed.active);
    EXPECT_EQ(slashed.fraud_convictions, 12u);

    // A success raises the score but never reactivates.
    const WorkerRegistration after = protocol->record_worker_job("w", true).value();
    EXPECT_FALSE(after.active);
    EXPECT_EQ(protocol->get_worker("w").value(), after);

    register_verifier("v");
    // A slash adds to the last counter alone; the counts of challenges made and won belong to
    // record_verifier_challenge.
    const VerifierRegistration verifier = protocol->slash_verifier("v", 100).value();
    EXPECT_EQ(verifier, (VerifierRegistration{"v", 4900, 1'000'000, true, 0.85, 0, 0, 1}));
}

TEST_F(ComputeProtocolTest, OutcomesCountAndSuccessesRaiseTheScoreUpToOne) {
    register_worker("w");
    // A failed job counts in the total but costs no score.
    EXPECT_EQ(protocol->record_worker_job("w", false).value(),
              (WorkerRegistration{"w", 1000, 1'000'000, true, 1.0, 1, 0, 0}));
    EXPECT_EQ(protocol->record_worker_job("w", true).value(),
              (WorkerRegistration{"w", 1000, 1'000'000, true, 1.0, 2, 1, 0}));
    ASSERT_TRUE(protocol->slash_worker("w", 0).has_value());
    // 0.85 after the slash plus 0.002 for one success.
    EXPECT_DOUBLE_EQ(protocol->record_worker_job("w", true).value().reputation_score, 0.852);
    double score = 0.0;
    // From 0.852, 74 successes add 0.148 and reach 1.0 up to rounding. The 75th would pass it, so
    // the cap makes the result exactly 1.0 and the plain comparison holds.
    for (int i = 0; i < 75; ++i) {
        score = protocol->record_worker_job("w", true).value().reputation_score;
    }
    EXPECT_EQ(score, 1.0);

    register_verifier("v");
    EXPECT_EQ(protocol->record_verifier_challenge("v", true).value(),
              (VerifierRegistration{"v", 5000, 1'000'000, true, 1.0, 1, 1, 0}));
    // A lost challenge still counts in the total.
    EXPECT_EQ(protocol->record_verifier_challenge("v", false).value().total_challenges, 2u);
}

TEST_F(ComputeProtocolTest, UnknownRegistrationsAreNotFound) {
    EXPECT_EQ(protocol->slash_worker("x", 1).error().message(), "worker not found: x");
    EXPECT_EQ(protocol->record_worker_job("x", true).error().message(), "worker not found: x");
    EXPECT_EQ(protocol->slash_verifier("y", 1).error().message(), "verifier not found: y");
    EXPECT_EQ(protocol->record_verifier_challenge("y", false).error().message(),
              "verifier not found: y");
}

TEST_F(ComputeProtocolTest, ActiveWorkersComeBestScoreFirst) {
    // The ids are chosen so that sorting by id alone would put the slashed worker first.
    for (const std::string_view id : {"a-slashed", "b-inactive", "c-best", "d-best"}) {
        register_worker(std::string(id));
    }
    ASSERT_TRUE(protocol->slash_worker("a-slashed", 0).has_value());
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(protocol->slash_worker("b-inactive", 0).has_value());
    }
    std::vector<std::string> ids;
    for (const auto& worker : protocol->list_active_workers(10).value()) {
        ids.push_back(worker.worker_id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"c-best", "d-best", "a-slashed"}));
    // The limit applies after sorting: one entry is the best worker, not the first one found.
    ASSERT_EQ(protocol->list_active_workers(1).value().size(), 1u);
    EXPECT_EQ(protocol->list_active_workers(1).value()[0].worker_id, "c-best");
    EXPECT_TRUE(protocol->list_active_workers(0).value().empty());
}

TEST_F(ComputeProtocolTest, ConcurrentSlashesAndOutcomesLoseNothing) {
    // The stake is large enough that 200 slashes of 3 never reach zero, where the clamp would hide
    // a lost update.
    register_worker("w", 100'000);
    constexpr int kThreads = 8;
    constexpr int kRounds = 25;
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // Holds every thread until all have started, so that their updates overlap.
            start.arrive_and_wait();
            for (int i = 0; i < kRounds; ++i) {
                ASSERT_TRUE(protocol->slash_worker("w", 3).has_value());
                ASSERT_TRUE(protocol->record_worker_job("w", i % 2 == 0).has_value());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const WorkerRegistration worker = protocol->get_worker("w").value().value();
    // 8 threads of 25 rounds make 200 slashes, leaving 100,000 - 600 = 99,400. Rounds 0, 2, up to
    // 24 succeed, 13 in each thread, so 104 in all. The score is not compared, since it depends on
    // how slashes and successes interleave.
    EXPECT_EQ(worker.stake_sat, 100'000u - 3u * kThreads * kRounds);
    EXPECT_EQ(worker.fraud_convictions, static_cast<std::uint64_t>(kThreads * kRounds));
    EXPECT_EQ(worker.total_jobs, static_cast<std::uint64_t>(kThreads * kRounds));
    EXPECT_EQ(worker.successful_jobs, static_cast<std::uint64_t>(kThreads * 13));
}

}  // namespace
}  // namespace talyx::ai
