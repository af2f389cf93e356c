/*
 * Exercises submitting jobs, listing them and delivering results through the protocol, then the
 * status text and the digest helpers. Table-driven tests start from a valid request, alter it and
 * compare the exact error message, since the message also tells which of several checks spoke
 * first. Several refusals are followed by reading the job back to show that nothing was stored or
 * altered. Jobs in the Assigned and Computing states are written raw into the store. The last test
 * races two deliveries for one job.
 */
#include <algorithm>
#include <barrier>
#include <functional>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include <talyx/ai/json.hpp>

#include "compute_fixture.hpp"
#include "protocol/status_text.hpp"

namespace talyx::ai {
namespace {

using testing::ComputeProtocolTest;
using testing::kInput;
using testing::kModel;
using testing::kResult;

// Cases with two faults fix the order of the checks: the error that comes back belongs to the
// check that runs first. Neighbouring cases fix the bounds, such as fee 545 refused and 546
// accepted.
TEST_F(ComputeProtocolTest, SubmissionTestsRunInOrder) {
    struct Case {
        std::string_view name;
        std::function<void(SubmitComputeJobRequest&)> change;
        std::string error;  // empty: accepted
    };
    const std::string short_hash(63, 'b');
    const std::string long_hash(65, 'b');
    // Has the right length of 64, so only the g, the first letter past the hex digits, can cause
    // the refusal.
    const std::string bad_digit = std::string(63, 'b') + "g";
    const Case cases[] = {
        {"fee 545", [](auto& r) { r.fee_sat = 545; },
         "invalid job fee: Fee 545 is below minimum 546"},
        {"fee 546", [](auto& r) { r.fee_sat = 546; }, ""},
        {"fee before hash",
         [&](auto& r) {
             r.fee_sat = 0;
             r.input_hash = short_hash;
         },
         "invalid job fee: Fee 0 is below minimum 546"},
        {"63-char input", [&](auto& r) { r.input_hash = short_hash; },
         "invalid input hash: " + short_hash},
        {"65-char input", [&](auto& r) { r.input_hash = long_hash; },
         "invalid input hash: " + long_hash},
        {"non-hex input", [&](auto& r) { r.input_hash = bad_digit; },
         "invalid input hash: " + bad_digit},
        {"non-ASCII input", [](auto& r) { r.input_hash = std::string(62, 'b') + "\xC3\xA9"; },
         "invalid input hash: " + std::string(62, 'b') + "\xC3\xA9"},
        {"bad model", [&](auto& r) { r.model_hash = short_hash; },
         "invalid input hash: " + short_hash},
        {"input before model",
         [&](auto& r) {
             // The two wrong hashes differ in length, so the message shows which field was tested
             // first: the 63-character one is the input.
             r.model_hash = long_hash;
             r.input_hash = short_hash;
         },
         "invalid input hash: " + short_hash},
        {"deadline 0", [](auto& r) { r.deadline_secs = 0; }, "deadline already passed"},
        {"deadline 1", [](auto& r) { r.deadline_secs = 1; }, ""},
        {"capitalised type", [](auto& r) { r.job_type = "Inference"; },
         "invalid job fee: Invalid job type"},
        {"validation", [](auto& r) { r.job_type = "validation"; }, ""},
        {"benchmark", [](auto& r) { r.job_type = "benchmark"; }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A requester of its own, so that no case meets another's job.
        auto request = job_request(kModel, std::string(c.name));
        c.change(request);
        auto result = protocol->submit_job(request);
        if (c.error.empty()) {
            EXPECT_TRUE(result.has_value());
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().message(), c.error);
            // The case name is also the requester, so an empty list proves the refused request
            // stored no job.
            EXPECT_TRUE(protocol->list_jobs_by_requester(c.name, 10).value().empty());
        }
    }
}

TEST_F(ComputeProtocolTest, NewJobIsSubmittedWithItsDeadlineAndWindow) {
    at(5000);
    const ComputeJob submitted = submit();
    // A fixed digest, so that a change in how the id is derived is noticed: jobs are stored under
    // their id, and one submitted earlier would no longer count as a duplicate.
    EXPECT_EQ(submitted.job_id, "55220904bdceeb4e521a157636b4af1945ad8aa54559b6e672dfcb1978012337");
    // At time 5000 a deadline of 3600 seconds becomes 8600, and the window is 300 seconds.
    EXPECT_EQ(submitted,
              (ComputeJob{submitted.job_id, ComputeJobType::inference, kModel, kInput, "req", 1000,
                          8600, 300, compute_status::Submitted{}, 5000, 100}));
    EXPECT_EQ(job(submitted.job_id), submitted);

    auto far = job_request(kModel, "far");
    // Added to 5000 this passes the largest 64-bit value by 4990, so the deadline must stop at the
    // maximum rather than wrap to a moment long past.
    far.deadline_secs = std::numeric_limits<std::uint64_t>::max() - 10;
    EXPECT_EQ(protocol->submit_job(far).value().deadline_ts,
              std::numeric_limits<std::uint64_t>::max());
    auto one = job_request(kModel, "one");
    one.deadline_secs = 1;
    EXPECT_EQ(protocol->submit_job(one).value().deadline_ts, 5001u);
}

TEST_F(ComputeProtocolTest, UpperCaseModelHashIsKeptAndNamesAnotherJob) {
    // Upper-case digits pass the hash check and are not folded to lower case, so the id follows
    // the bytes as given.
    const std::string upper(64, 'A');
    const ComputeJob job = submit(upper);
    EXPECT_EQ(job.model_hash, upper);
    EXPECT_EQ(job.job_id, "553d286fc27b5a1a8fbbefda11d00568f7b8d71bbd4d19620222c6d4966b2b5f");
    EXPECT_NE(submit(kModel).job_id, job.job_id);
}

TEST_F(ComputeProtocolTest, ARequesterHoldsOneJobPerModelForEver) {
    const ComputeJob first = submit();
    const std::string duplicate = "job not found: Job " + first.job_id + " already exists";
    // A different fee and input do not make it another job: the same requester and model are
    // enough to collide.
    auto again = job_request();
    again.fee_sat = 5000;
    again.input_hash = std::string(64, 'f');
    EXPECT_EQ(protocol->submit_job(again).error().message(), duplicate);
    // The duplicate test comes before the type test.
    again.job_type = "nonsense";
    EXPECT_EQ(protocol->submit_job(again).error().message(), duplicate);
    EXPECT_EQ(job(first.job_id), first);

    register_worker("w");
    ASSERT_TRUE(protocol->submit_result(delivery(first, "w")).has_value());
    // The job was delivered at 1,000,000, so this is one second past its window of 300 and it can
    // be finalized. Even then its requester and model stay taken.
    at(1'000'000 + 301);
    ASSERT_TRUE(protocol->finalize_job(first.job_id).has_value());
    EXPECT_EQ(protocol->submit_job(job_request()).error().message(), duplicate);
}

TEST_F(ComputeProtocolTest, TenActiveJobsStopFurtherSubmissions) {
    std::vector<ComputeJob> jobs;
    // Models 0 to 8 give nine jobs; each needs its own model, since a requester has one job per
    // model.
    for (char model = '0'; model <= '8'; ++model) {
        jobs.push_back(submit(std::string(64, model)));
    }
    // Nine active: a tenth is accepted, an eleventh is not.
    jobs.push_back(submit(std::string(64, '9')));
    auto refused = protocol->submit_job(job_request(std::string(64, 'e')));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "too many active jobs for address: req");
    submit(std::string(64, 'e'), "someone else");

    // A completed job no longer counts.
    register_worker("w");
    // Delivering one job brings the count from ten to nine, which makes room for the model refused
    // above.
    ASSERT_TRUE(protocol->submit_result(delivery(jobs[0], "w")).has_value());
    EXPECT_TRUE(protocol->submit_job(job_request(std::string(64, 'e'))).has_value());
}

TEST_F(ComputeProtocolTest, ListsTheRequestersNewestJobs) {
    for (char model = '1'; model <= '3'; ++model) {
        // The character codes 49 to 51 give the times 149, 150 and 151, so model 3 is the newest.
        at(100 + static_cast<std::uint64_t>(model));
        submit(std::string(64, model));
    }
    submit(std::string(64, '4'), "other");
    const auto listed = protocol->list_jobs_by_requester("req", 2).value();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].model_hash, std::string(64, '3'));
    EXPECT_EQ(listed[1].model_hash, std::string(64, '2'));
    EXPECT_TRUE(protocol->list_jobs_by_requester("req", 0).value().empty());

    // A value that does not decode is left out, and counts towards no cap.
    put_raw("ai_protocol", {"jobs", "disputes"}, 0, "broken", {0x01, 0x02});
    // The list skips the broken value and still finds the three real jobs, while asking for it by
    // its key reports the decoding error.
    EXPECT_EQ(protocol->list_jobs_by_requester("req", 10).value().size(), 3u);
    EXPECT_TRUE(protocol->get_job("broken").error().is<service_error::Serialization>());
}

TEST_F(ComputeProtocolTest, ResultChecksRunInOrderAndLeaveTheJobAlone) {
    register_worker("w");
    const ComputeJob submitted = submit();
    struct Case {
        std::string_view name;
        std::function<void(SubmitResultRequest&)> change;
        std::string error;
    };
    const std::string short_hash(63, 'c');
    const Case cases[] = {
        {"unknown job", [](auto& r) { r.job_id = "nope"; }, "job not found: nope"},
        {"one byte over", [](auto& r) { r.result_size_bytes = 101; },
         "result payload too large: 101 bytes (max 100)"},
        {"size before commitment",
         [](auto& r) {
             r.result_size_bytes = 101;
             r.commitment_hash = "x";
         },
         "result payload too large: 101 bytes (max 100)"},
        {"upper-case commitment",
         [](auto& r) {
             // The same digest in capitals is refused: a commitment must match in case, while a
             // model hash may be written in either.
             for (char& c : r.commitment_hash) {
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             }
         },
         "commitment mismatch"},
        {"commitment of another worker",
         [&](auto& r) {
             r.commitment_hash = ComputeProtocol::job_commitment(submitted.job_id, "v", kResult);
         },
         "commitment mismatch"},
        {"bad hash behind a good commitment",
         [&](auto& r) {
             // The commitment is computed anew over the short hash, so it matches and the hash
             // check is reached; in the next case it is left as it was and fails first.
             r.result_hash = short_hash;
             r.commitment_hash = ComputeProtocol::job_commitment(submitted.job_id, "w", short_hash);
         },
         "invalid input hash: " + short_hash},
        {"commitment before hash", [&](auto& r) { r.result_hash = short_hash; },
         "commitment mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = delivery(submitted, "w");
        c.change(request);
        auto result = protocol->submit_result(request);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(), c.error);
        // The whole record is compared, so a refusal may not touch the status or any other field.
        EXPECT_EQ(job(submitted.job_id), submitted);
    }
    auto exact = delivery(submitted, "w");
    // 100 is the job's limit and still accepted; it also proves that the refusals left the job
    // open for delivery.
    exact.result_size_bytes = 100;
    EXPECT_TRUE(protocol->submit_result(exact).has_value());
}

TEST_F(ComputeProtocolTest, ADeliveringWorkerClaimsASubmittedJob) {
    register_worker("active");
    register_worker("inactive");
    // Each slash multiplies the score by 0.85: after 11 it is about 0.167, after 12 about 0.142,
    // below the 0.15 that deactivates. An amount of 0 leaves the stake alone.
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(protocol->slash_worker("inactive", 0).has_value());
    }
    const ComputeJob submitted = submit();  // deadline 1,003,600
    for (const std::string_view worker : {"unregistered", "inactive"}) {
        auto refused = protocol->submit_result(delivery(submitted, std::string(worker)));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(), "worker not active: " + std::string(worker));
    }
    // The deadline itself is already too late: delivery at 1,003,600 is refused and at 1,003,599
    // accepted.
    at(submitted.deadline_ts);
    EXPECT_EQ(protocol->submit_result(delivery(submitted, "active")).error().message(),
              "deadline already passed");
    EXPECT_EQ(job(submitted.job_id), submitted);

    at(submitted.deadline_ts - 1);
    const ComputeJob completed = protocol->submit_result(delivery(submitted, "active")).value();
    ComputeJob expected = submitted;
    expected.status = compute_status::Completed{
        "active", kResult, ComputeProtocol::job_commitment(submitted.job_id, "active", kResult),
        submitted.deadline_ts - 1};
    EXPECT_EQ(completed, expected);
    EXPECT_EQ(job(submitted.job_id), expected);
}

TEST_F(ComputeProtocolTest, AComputingJobTakesOnlyItsWorkersResult) {
    register_worker("other");
    ComputeJob computing = submit();
    computing.status = compute_status::Computing{"w"};
    put_raw_job(computing);
    // An active worker is refused too, since this job already names w.
    EXPECT_EQ(protocol->submit_result(delivery(computing, "other")).error().message(),
              "worker not active: other");
    // Its worker need not be registered: the job was given to it.
    EXPECT_TRUE(protocol->submit_result(delivery(computing, "w")).has_value());

    ComputeJob assigned = submit(std::string(64, 'e'));
    assigned.status = compute_status::Assigned{"w"};
    put_raw_job(assigned);
    // Being the named worker is not enough: a job in the Assigned state takes no result.
    EXPECT_EQ(protocol->submit_result(delivery(assigned, "w")).error().message(),
              R"(invalid state transition: expected Computing, got Assigned { worker: "w" })");
}

TEST_F(ComputeProtocolTest, ADeliveredJobShowsItsStatusInTheRefusal) {
    // A raw string of four characters: w, a quote, 1 and a backslash. The refusal must show the
    // quote and the backslash each behind a backslash.
    const std::string worker = R"(w"1\)";
    register_worker(worker);
    const ComputeJob completed = protocol->submit_result(delivery(submit(), worker)).value();
    const auto& status = std::get<compute_status::Completed>(completed.status);
    EXPECT_EQ(protocol->submit_result(delivery(completed, worker)).error().message(),
              R"(invalid state transition: expected Computing, got Completed { worker: "w\"1\\", )"
              R"(result_hash: ")" +
                  kResult + R"(", commitment_hash: ")" + status.commitment_hash +
                  R"(", submitted_at: 1000000 })");
}

// A worker id may carry any bytes: its control characters reach the refusal, and through it
// logs and answers, escaped, so the text is safe on a terminal and in a JSON string. Other
// characters stay as they are.
TEST_F(ComputeProtocolTest, ControlCharactersOfAWorkerIdAreEscapedInTheRefusal) {
    using namespace std::string_literals;
    ComputeJob assigned = submit();
    // The s suffix keeps the zero byte, where a plain literal would end the string at w. The last
    // two pairs are UTF-8: U+009B, a control character that must be escaped, and U+00E9, a letter
    // that must stay.
    assigned.status = compute_status::Assigned{"w\0\x01\x1b[2J\x7f\xc2\x9b\xc3\xa9"s};
    put_raw_job(assigned);
    const std::string refusal = protocol->submit_result(delivery(assigned, "w")).error().message();
    EXPECT_EQ(refusal, R"(invalid state transition: expected Computing, got Assigned { worker: )"
                       R"("w\u{0}\u{1}\u{1b}[2J\u{7f}\u{9b})"
                       "\xc3\xa9"
                       R"(" })");
    EXPECT_TRUE(std::ranges::none_of(
        refusal, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }));
    // Writing the refusal as JSON escapes its backslashes and quotes again, and parsing must give
    // back the same text.
    const std::string answer = dump(Json{{"error", refusal}});
    EXPECT_EQ(Json::parse(answer)["error"], refusal);
}

TEST(ComputeStatusText, IsTheDiagnosticForm) {
    // Formats statuses directly, including Challenged, Finalized and Expired, which the refusals
    // above do not show. Strings are quoted, numbers are bare, and a state without fields is its
    // name alone.
    const std::pair<ComputeJobStatus, std::string_view> cases[] = {
        {compute_status::Submitted{}, "Submitted"},
        {compute_status::Completed{"w1", "aa", "bb", 5},
         R"(Completed { worker: "w1", result_hash: "aa", commitment_hash: "bb", submitted_at: 5 })"},
        {compute_status::Challenged{"w", "v", "h", 7},
         R"(Challenged { worker: "w", verifier: "v", challenge_result_hash: "h", challenged_at: 7 })"},
        {compute_status::Finalized{"r", 9}, R"(Finalized { result_hash: "r", finalized_at: 9 })"},
        {compute_status::Expired{}, "Expired"},
    };
    for (const auto& [status, text] : cases) {
        EXPECT_EQ(status_text(status), text);
    }
    EXPECT_EQ(resolution_text(dispute_resolution::FraudConfirmed{1, 2, 3}),
              "FraudConfirmed { worker_slash_sat: 1, verifier_reward_sat: 2, resolved_at: 3 }");
}

TEST(ComputeHelpers, CommitmentAndDisputeIdAreJoinedDigests) {
    // Fixed digests, because a caller sends the commitment in its request and the protocol checks
    // it; a changed recipe would refuse deliveries made with the old one.
    EXPECT_EQ(ComputeProtocol::job_commitment("j", "w", "r"),
              "536f8284ae236e771b362805533498c65dca3c4722e4fbf0877adb8f5f521696");
    EXPECT_EQ(ComputeProtocol::dispute_id("j", "v"),
              "35b086708029263adcc896272db9da2c59d0bf992c0069859b0ee4e8e5ce8c90");
    EXPECT_TRUE(compute::validate_hex64(std::string(32, 'A') + std::string(32, 'f')).has_value());
    EXPECT_EQ(compute::validate_hex64("12").error().message(), "invalid input hash: 12");
    // Three seconds before the epoch must give 0, not a wrapped unsigned number.
    EXPECT_EQ(compute::unix_now_secs(
                  [] { return std::chrono::system_clock::time_point(std::chrono::seconds(-3)); }),
              0u);
}

TEST_F(ComputeProtocolTest, OfTwoWorkersDeliveringAtOnceOneWins) {
    register_worker("w1");
    register_worker("w2");
    // Eight rounds, each with a fresh model, give the race several chances to show a fault.
    for (char model = '0'; model <= '7'; ++model) {
        const ComputeJob submitted = submit(std::string(64, model));
        std::barrier start(2);
        std::optional<ComputeResult<ComputeJob>> results[2];
        std::thread threads[2];
        for (int i = 0; i < 2; ++i) {
            threads[i] = std::thread([&, i] {
                // The request is built before the barrier, so both threads go from it straight
                // into submit_result.
                auto request = delivery(submitted, i == 0 ? "w1" : "w2");
                start.arrive_and_wait();
                results[i] = protocol->submit_result(std::move(request));
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        // If both failed, winner would be 1 and the next assertion would catch it; if both
        // succeeded, the one after would.
        const int winner = results[0]->has_value() ? 0 : 1;
        ASSERT_TRUE(results[winner]->has_value());
        ASSERT_FALSE(results[1 - winner]->has_value());
        // The loser must find the job already Completed and be refused for its state, not
        // overwrite the winner's result.
        EXPECT_TRUE(results[1 - winner]->error().is<compute_error::InvalidStateTransition>());
        EXPECT_EQ(job(submitted.job_id), results[winner]->value());
    }
}

}  // namespace
}  // namespace talyx::ai
