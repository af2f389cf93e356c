/*
 * Checks how a job's fee, a challenger's deposit and slashed stake turn into a settlement, first
 * on the bare settlement functions and then through the protocol and its stores. A delivered job
 * stays Completed until it is finalized after its window or challenged within it; a challenge
 * opens a dispute, and resolving that dispute settles the job and updates worker and verifier. The
 * clock is set by hand before each timed step, so windows and timestamps are exact. Refused calls
 * are followed by reads of the stored records, because an operation that fails must leave them as
 * they were.
 */
#include <gtest/gtest.h>

#include <talyx/ai/json.hpp>

#include "compute_fixture.hpp"
#include "protocol/settlement.hpp"

namespace talyx::ai {
namespace {

using testing::ComputeProtocolTest;
using testing::kOtherResult;
using testing::kResult;

// Used where a deposit plus a reward, or an amount times its basis points, would no longer fit in
// 64 bits.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Every amount is rounded down, and a success pays the worker 80% of the fee, raised by a bonus
// that depends on the score: for a fee of 1000 the base is 800, a score of 0.8 adds 5% for 840,
// and a score of 1.0 adds 10% for 880.
TEST(ComputeSettlement, AmountsAreTruncatedShares) {
    struct Case {
        SettlementRecord settled;
        SettlementRecord expected;
    };
    // With a fee of 546 the base is 436.8, cut to 436 before the bonus is applied, and the 5%
    // share is 27.3, cut to 27. A convicted fraud returns the deposit of 100 with 150 on top,
    // hence 250; with the largest deposit that sum stops at the maximum instead of wrapping to a
    // small number. A false accusation pays the usual 880 plus 50, hence 930.
    const Case cases[] = {
        {settlement::success("j", 1000, 1.0, 7),
         {"j", 880, 0, 50, 0, 7, SettlementOutcome::success}},
        {settlement::success("j", 1000, 0.8, 7),
         {"j", 840, 0, 50, 0, 7, SettlementOutcome::success}},
        // Not above 0.7.
        {settlement::success("j", 1000, 0.7, 7),
         {"j", 800, 0, 50, 0, 7, SettlementOutcome::success}},
        {settlement::success("j", 1000, 0.5, 7),
         {"j", 800, 0, 50, 0, 7, SettlementOutcome::success}},
        // Base 436, times 1.1 is 479.6.
        {settlement::success("j", 546, 1.0, 7),
         {"j", 479, 0, 27, 0, 7, SettlementOutcome::success}},
        {settlement::fraud("j", 1000, 1001, 100, 7),
         {"j", 0, 250, 50, 200, 7, SettlementOutcome::fraud_convicted}},
        {settlement::false_accusation("j", 1000, 101, 1.0, 7),
         {"j", 930, 0, 50, 50, 7, SettlementOutcome::false_accusation}},
        // The deposit and the reward hold at the largest u64.
        {settlement::fraud("j", 1000, 1001, kU64Max, 7),
         {"j", 0, kU64Max, 50, 200, 7, SettlementOutcome::fraud_convicted}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.settled, c.expected);
    }
    // The fee of 546 divides evenly by neither share, so rounding shows: 436.8 becomes 436 and the
    // deposit of 54.6 becomes 54.
    EXPECT_EQ(settlement::basis_point_share(546, settlement::kWorkerRewardBps), 436u);
    EXPECT_EQ(settlement::challenge_deposit(546), 54u);
    // A share of 10000 basis points is the whole amount, and it must come back exact even though
    // the product before the division exceeds 64 bits.
    EXPECT_EQ(settlement::basis_point_share(kU64Max, 10000), kU64Max);
}

class ComputeDisputeTest : public ComputeProtocolTest {
  protected:
    // A job of fee 1000 delivered at 1,000,000 by worker "w" (stake 1001) and challenged at once
    // by verifier "v" (stake 5000).
    DisputeRecord challenged(std::uint64_t fee = 1000) {
        // The verifier has to be registered before it files, since a challenge from an unknown one
        // is refused.
        register_verifier("v");
        completed = completed_job(fee, 1001);
        return protocol->file_challenge(challenge(completed.job_id, "v")).value();
    }

    // The job as it was returned on delivery. Comparing it with the stored job later shows whether
    // a refused call changed anything.
    ComputeJob completed;
};

// A fee of 546 is used so that the deposit of 54 shows truncation here too. The evidence deadline
// lies 300 seconds after filing, 1,000,000 + 300 = 1,000,300, and the null resolution marks the
// dispute as still open.
TEST_F(ComputeDisputeTest, AChallengeFilesAnUnresolvedDispute) {
    const DisputeRecord dispute = challenged(546);
    EXPECT_EQ(dispute.dispute_id, ComputeProtocol::dispute_id(completed.job_id, "v"));
    EXPECT_EQ(dispute.challenge_deposit_sat, 54u);
    EXPECT_EQ(dump(to_json(dispute)),
              R"({"dispute_id":")" + dispute.dispute_id + R"(","job_id":")" + completed.job_id +
                  R"(","challenger":"v","challenger_result_hash":")" + kOtherResult +
                  R"(","commitment_hash":")" + dispute.commitment_hash +
                  R"(","challenger_signature":"","challenge_deposit_sat":54,)"
                  R"("filed_at":1000000,"evidence_deadline_ts":1000300,"resolution":null})");
    EXPECT_EQ(protocol->get_dispute(dispute.dispute_id).value(), dispute);
    // Filing writes two records: the dispute and the job's new status, which repeats the verifier,
    // its result hash and the time of the challenge.
    EXPECT_EQ(job(completed.job_id)->status,
              ComputeJobStatus(compute_status::Challenged{"w", "v", kOtherResult, 1'000'000}));
}

TEST_F(ComputeDisputeTest, ChallengeTestsRunInOrder) {
    register_verifier("v");
    register_verifier("tired");
    // Slashes of zero take no stake, so what turns this verifier away later is the score: after
    // twelve cuts of 15% it is about 0.142 and the registration is inactive.
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(protocol->slash_verifier("tired", 0).has_value());
    }
    // This job is never delivered, so it stays Submitted next to the Completed one.
    const ComputeJob submitted = submit(std::string(64, 'e'));
    completed = completed_job();
    // One character short of the 64 that a hash needs.
    const std::string bad_hash(63, 'd');
    auto mismatched = challenge(completed.job_id, "v");
    mismatched.commitment_hash =
        ComputeProtocol::job_commitment(completed.job_id, "w", kOtherResult);
    auto bad = challenge(completed.job_id, "v", bad_hash);
    const std::pair<FileChallengeRequest, std::string> cases[] = {
        {challenge("nope", "v"), "job not found: nope"},
        {challenge(submitted.job_id, "v"),
         "invalid state transition: expected Completed, got Submitted"},
        {challenge(completed.job_id, "unknown"), "verifier not active: unknown"},
        {challenge(completed.job_id, "tired"), "verifier not active: tired"},
        {bad, "invalid input hash: " + bad_hash},
        // Computed with the worker's address instead of the verifier's.
        {mismatched, "commitment mismatch"},
    };
    for (const auto& [request, error] : cases) {
        auto result = protocol->file_challenge(request);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(), error);
    }
    // None of the refusals may touch the job. It has to be Completed still, or the valid challenge
    // that follows would fail.
    EXPECT_EQ(job(completed.job_id), completed);

    ASSERT_TRUE(protocol->file_challenge(challenge(completed.job_id, "v")).has_value());
    // A job takes one challenge: the first moves it out of Completed, so even an active second
    // verifier is refused, and the message shows who holds the challenge.
    register_verifier("v2");
    EXPECT_EQ(protocol->file_challenge(challenge(completed.job_id, "v2")).error().message(),
              R"(invalid state transition: expected Completed, got Challenged { worker: "w", )"
              R"(verifier: "v", challenge_result_hash: ")" +
                  kOtherResult + R"(", challenged_at: 1000000 })");
}

TEST_F(ComputeDisputeTest, TheChallengeWindowEndsWhereFinalizingBegins) {
    completed = completed_job();
    register_verifier("v");
    // The last second of the window, counted from delivery at 1,000,000. At 1,000,300 a challenge
    // is accepted and finalizing is refused; at 1,000,301 it is the other way round, so no second
    // allows both or neither.
    const std::uint64_t end = 1'000'000 + 300;
    at(end + 1);
    EXPECT_EQ(protocol->file_challenge(challenge(completed.job_id, "v")).error().message(),
              "challenge window expired");
    at(end);
    EXPECT_EQ(protocol->finalize_job(completed.job_id).error().message(),
              "invalid state transition: expected Challenge window expired, got Still in "
              "challenge window");
    EXPECT_EQ(job(completed.job_id), completed);

    // An accepted challenge would keep its job from being finalized, so the boundary needs a
    // second job. The clock goes back to 1,000,000 for its delivery, giving it the same window
    // end, and then returns to that end.
    const ComputeJob other = [&] {
        at(1'000'000);
        ComputeJob delivered =
            protocol->submit_result(delivery(submit(std::string(64, 'e')), "w")).value();
        at(end);
        return delivered;
    }();
    EXPECT_TRUE(protocol->file_challenge(challenge(other.job_id, "v")).has_value());
    at(end + 1);
    EXPECT_TRUE(protocol->finalize_job(completed.job_id).has_value());
}

TEST_F(ComputeDisputeTest, AFinalizedJobPaysItsWorker) {
    completed = completed_job();
    at(2'000'000);
    // The worker's score is 1.0, so the default fee of 1000 pays 800 plus the 10% bonus.
    EXPECT_EQ(
        protocol->finalize_job(completed.job_id).value(),
        (SettlementRecord{completed.job_id, 880, 0, 50, 0, 2'000'000, SettlementOutcome::success}));
    EXPECT_EQ(job(completed.job_id)->status,
              ComputeJobStatus(compute_status::Finalized{kResult, 2'000'000}));
    // Finalizing also records a successful job for the worker, so callers must not count the
    // outcome a second time.
    const WorkerRegistration worker = protocol->get_worker("w").value().value();
    EXPECT_EQ(worker.total_jobs, 1u);
    EXPECT_EQ(worker.successful_jobs, 1u);
    EXPECT_EQ(protocol->list_recent_settlements(10).value().size(), 1u);

    // The Finalized status is what prevents a second payment for the same job.
    EXPECT_EQ(protocol->finalize_job(completed.job_id).error().message(),
              "invalid state transition: expected Completed, got Finalized { result_hash: \"" +
                  kResult + "\", finalized_at: 2000000 }");
    // The window is long over at this time as well, yet the error is about the state: the job's
    // status is tested before the window.
    register_verifier("v");
    EXPECT_TRUE(protocol->file_challenge(challenge(completed.job_id, "v"))
                    .error()
                    .is<compute_error::InvalidStateTransition>());
    EXPECT_EQ(protocol->finalize_job("nope").error().message(), "job not found: nope");
}

TEST_F(ComputeDisputeTest, EachResolutionSlashesTheLoserAndSettles) {
    struct Case {
        char side;  // names the case's worker, verifier and model
        DisputeResolution resolution;
        SettlementRecord settlement;  // job id and time filled in below
        WorkerRegistration worker;    // id filled in below
        VerifierRegistration verifier;
    };
    // Fraud takes 200 from the worker's stake, 1001 - 200 = 801, and credits the verifier with a
    // successful challenge. A false accusation takes 50 from the verifier, 5000 - 50 = 4950, and
    // the worker receives it: 880 + 50 = 930. The loser's score falls to 0.85. An inconclusive
    // dispute pays the plain 800, without the bonus that a score of 1.0 would earn, and leaves
    // both registrations as they were.
    const Case cases[] = {
        {'1',
         dispute_resolution::FraudConfirmed{1, 2, 3},
         {"", 0, 250, 50, 200, 0, SettlementOutcome::fraud_convicted},
         {"", 801, 1'000'000, true, 0.85, 1, 0, 1},
         {"", 5000, 1'000'000, true, 1.0, 1, 1, 0}},
        {'2',
         dispute_resolution::FalseAccusation{1, 2, 3},
         {"", 930, 0, 50, 50, 0, SettlementOutcome::false_accusation},
         {"", 1001, 1'000'000, true, 1.0, 1, 1, 0},
         {"", 4950, 1'000'000, true, 0.85, 1, 0, 1}},
        {'3',
         dispute_resolution::Inconclusive{3},
         {"", 800, 0, 50, 0, 0, SettlementOutcome::success},
         {"", 1001, 1'000'000, true, 1.0, 0, 0, 0},
         {"", 5000, 1'000'000, true, 1.0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        // The previous case left the clock at 1,000,200; the expected registration times need it
        // back at the start.
        at(1'000'000);
        const std::string worker_id = std::string("w") + c.side;
        const std::string verifier_id = std::string("v") + c.side;
        register_worker(worker_id, 1001);
        register_verifier(verifier_id);
        const ComputeJob delivered =
            protocol->submit_result(delivery(submit(std::string(64, c.side)), worker_id)).value();
        // Fee 1000, so the deposit is 100.
        const DisputeRecord dispute =
            protocol->file_challenge(challenge(delivered.job_id, verifier_id)).value();
        at(1'000'100);
        SettlementRecord expected = c.settlement;
        expected.job_id = delivered.job_id;
        expected.settled_at = 1'000'100;
        WorkerRegistration worker = c.worker;
        worker.worker_id = worker_id;
        VerifierRegistration verifier = c.verifier;
        verifier.verifier_id = verifier_id;

        EXPECT_EQ(protocol->resolve_dispute(dispute.dispute_id, c.resolution).value(), expected);
        // Run after the resolution and again after the refused second one, so both times the same
        // four records and the job's status must hold.
        const auto check_records = [&] {
            EXPECT_EQ(protocol->get_dispute(dispute.dispute_id).value()->resolution, c.resolution);
            EXPECT_EQ(protocol->list_recent_settlements(1).value(),
                      std::vector<SettlementRecord>{expected});
            EXPECT_EQ(protocol->get_worker(worker_id).value(), worker);
            EXPECT_EQ(protocol->get_verifier(verifier_id).value(), verifier);
            // The job stays Challenged.
            EXPECT_TRUE(
                std::holds_alternative<compute_status::Challenged>(job(delivered.job_id)->status));
        };
        check_records();

        // A later time and a different resolution make any write by the second attempt visible: it
        // would change the settlement time, the stored resolution or the counters.
        at(1'000'200);
        auto again = protocol->resolve_dispute(dispute.dispute_id,
                                               dispute_resolution::FraudConfirmed{9, 9, 9});
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error().message(), "invalid state transition: expected Unresolved, got " +
                                               runtime::debug::to_string(c.resolution));
        check_records();
    }
}

TEST_F(ComputeDisputeTest, ResolutionNeedsAnUnresolvedDisputeOfAChallengedJob) {
    EXPECT_EQ(
        protocol->resolve_dispute("nope", dispute_resolution::Inconclusive{1}).error().message(),
        "dispute not found: nope");
    completed = completed_job();
    // A dispute whose job is not Challenged.
    const DisputeRecord stray{"d", completed.job_id, "v", kOtherResult, "c", {}, 100, 1,
                              301, std::nullopt};
    // Written straight into the store, because filing a real challenge would have moved the job to
    // Challenged and the mismatch could not arise.
    put_raw("ai_protocol", {"jobs", "disputes"}, 1, "d", encode_record(stray));
    auto refused = protocol->resolve_dispute("d", dispute_resolution::Inconclusive{1});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().starts_with(
        "invalid state transition: expected Challenged, got Completed { worker: \"w\""));
    // The dispute stays open and no settlement is written, so the status of the job is tested
    // before anything is stored.
    EXPECT_EQ(protocol->get_dispute("d").value(), stray);
    EXPECT_TRUE(protocol->list_recent_settlements(5).value().empty());
}

TEST_F(ComputeDisputeTest, AMissingWorkerLeavesTheDisputeUnresolved) {
    register_verifier("v");
    // A job given to a worker that never registered.
    ComputeJob computing = submit();
    // Delivery checks that the job is being computed by this worker but does not need a
    // registration, which is how a job can reach a dispute without one.
    computing.status = compute_status::Computing{"ghost"};
    put_raw_job(computing);
    completed = protocol->submit_result(delivery(computing, "ghost")).value();
    const DisputeRecord dispute =
        protocol->file_challenge(challenge(completed.job_id, "v")).value();
    // Both of these outcomes update the worker's record, so they cannot go through without it.
    for (const DisputeResolution& resolution :
         {DisputeResolution(dispute_resolution::FraudConfirmed{}),
          DisputeResolution(dispute_resolution::FalseAccusation{})}) {
        EXPECT_EQ(protocol->resolve_dispute(dispute.dispute_id, resolution).error().message(),
                  "worker not found: ghost");
    }
    EXPECT_EQ(protocol->get_dispute(dispute.dispute_id).value(), dispute);
    // A false accusation would have cut the stake to 4950. It is still 5000, so the missing worker
    // stops the resolution before the verifier is slashed.
    EXPECT_EQ(protocol->get_verifier("v").value()->stake_sat, 5000u);
    // An inconclusive outcome changes no registration, so the same dispute can still be closed
    // this way.
    EXPECT_TRUE(protocol->resolve_dispute(dispute.dispute_id, dispute_resolution::Inconclusive{})
                    .has_value());
}

TEST_F(ComputeDisputeTest, FinalizingForAnUnregisteredWorkerChangesNothing) {
    ComputeJob computing = submit();
    computing.status = compute_status::Computing{"ghost"};
    put_raw_job(computing);
    completed = protocol->submit_result(delivery(computing, "ghost")).value();
    // Well past the window, so the missing worker is the one reason left to refuse.
    at(2'000'000);
    EXPECT_EQ(protocol->finalize_job(completed.job_id).error().message(),
              "worker not found: ghost");
    EXPECT_EQ(job(completed.job_id), completed);
    EXPECT_TRUE(protocol->list_recent_settlements(5).value().empty());
}

TEST_F(ComputeDisputeTest, SettlementsListNewestFirstWithoutUndecodableValues) {
    register_worker("w");
    std::vector<std::string> finalized;
    for (char model = '1'; model <= '3'; ++model) {
        at(1'000'000);
        const ComputeJob job =
            protocol->submit_result(delivery(submit(std::string(64, model)), "w")).value();
        // Job 2 settles at 2,000,050 and jobs 1 and 3 at 2,000,010, so the expected order differs
        // from the order in which they were finalized.
        at(2'000'000 + static_cast<std::uint64_t>(model == '2' ? 50 : 10));
        ASSERT_TRUE(protocol->finalize_job(job.job_id).has_value());
        finalized.push_back(job.job_id);
    }
    // A value that cannot be decoded is left out of the list and does not make the whole call
    // fail: four values are stored and three are listed.
    put_raw("ai_settlements", {"settlements"}, 0, "broken", {0x01});
    const auto listed = protocol->list_recent_settlements(10).value();
    ASSERT_EQ(listed.size(), 3u);
    // Job 2 is newest; jobs 1 and 3 settled in the same second stand in job id order.
    EXPECT_EQ(listed[0].job_id, finalized[1]);
    // Job ids are not known in advance, so the smaller and larger of the two are worked out here.
    EXPECT_EQ(listed[1].job_id, std::min(finalized[0], finalized[2]));
    EXPECT_EQ(listed[2].job_id, std::max(finalized[0], finalized[2]));
    EXPECT_EQ(protocol->list_recent_settlements(1).value().size(), 1u);
}

}  // namespace
}  // namespace talyx::ai
