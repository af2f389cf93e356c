/*
 * Checks the status and body that the compute routes answer with, using a test server whose clock
 * the tests move by hand. Two tests run a table of requests in sequence, one with the compute
 * protocol present and one without it. The fixture tests start with worker "w" and verifier "v"
 * registered and take jobs from submission through delivery to dispute or finalisation. A job id
 * follows from model hash and requester, so a second job for the same requester needs another
 * model hash. Expected times count from a clock that starts at 1'000'000.
 */
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <talyx/primitives/sha256.hpp>
#include <talyx/runtime/hex.hpp>

#include "ai_server.hpp"

namespace talyx::rpc {
namespace compute_endpoints_test {

using ai::ComputeProtocol;
using testing::AiServer;
using testing::AiServiceSet;
using testing::error_body;
using testing::run_steps;
using testing::Step;
using Json = nlohmann::ordered_json;

// The fourth flag is the one that brings in the compute protocol: with all four false the same
// routes answer 500.
constexpr AiServiceSet kComputeOnly{false, false, false, true};

// The hashes are 64 hex digits, the length of a SHA-256 digest in hex; shorter texts such as "xyz"
// or "m" are refused at submission.
const std::string kModel(64, 'a');
const std::string kInput(64, 'b');
const std::string kResult(64, 'c');
// Differs from kResult, so that a challenge contradicts the result that was delivered.
const std::string kOtherResult(64, 'd');

// A submission that is accepted as it stands, so a test overrides just the fields it is about.
// Designated initialisers must name the fields in the order declared here.
struct JobBody {
    std::string job_type = "inference";
    std::string model_hash = kModel;
    std::string input_hash = kInput;
    std::string requester = "req";
    std::uint64_t fee_sat = 1000;
    // Counted from the server's clock at submission: 3600 at 1'000'000 gives a deadline_ts of
    // 1'003'600, and 0 is refused as already passed.
    std::uint64_t deadline_secs = 3600;
    std::uint64_t result_size_limit_bytes = 100;

    std::string dump() const {
        // A list of pairs whose first element is a string becomes a JSON object, and ordered_json
        // keeps the keys in the order written.
        return Json{{"job_type", job_type},
                    {"model_hash", model_hash},
                    {"input_hash", input_hash},
                    {"requester", requester},
                    {"fee_sat", fee_sat},
                    {"deadline_secs", deadline_secs},
                    {"result_size_limit_bytes", result_size_limit_bytes}}
            .dump();
    }
};

// The job id: SHA-256 of the model hash, "|" and the requester.
std::string job_id_of(const std::string& model, const std::string& requester) {
    // Worked out here without asking the server, so that the expected answers also check how the
    // server derives its ids. For kModel and "req" the hashed text is 64 + 1 + 3 = 68 bytes.
    const std::string joined = model + "|" + requester;
    primitives::sha256::Hasher hasher;
    hasher.update({reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size()});
    return runtime::to_hex(hasher.finish());
}

// The commitment is computed from the same job, worker and result that the body names, so the two
// agree whatever a test passes in. The compute time and signature are not part of it and can vary
// without changing the commitment.
std::string result_body(const std::string& job_id, const std::string& worker,
                        const std::string& result = kResult, std::uint64_t compute_ms = 5,
                        const std::string& signature = "sig") {
    return Json{{"job_id", job_id},
                {"worker_address", worker},
                {"result_hash", result},
                {"result_size_bytes", 10},
                {"compute_time_ms", compute_ms},
                {"commitment_hash", ComputeProtocol::job_commitment(job_id, worker, result)},
                {"worker_signature", signature}}
        .dump();
}

// Claims kOtherResult and commits to it under the verifier's name, where result_body commits under
// the worker's.
std::string challenge_body(const std::string& job_id, const std::string& verifier,
                           const std::string& signature = "c2ln") {
    return Json{
        {"job_id", job_id},
        {"verifier_address", verifier},
        {"challenger_result_hash", kOtherResult},
        {"commitment_hash", ComputeProtocol::job_commitment(job_id, verifier, kOtherResult)},
        {"verifier_signature", signature}}
        .dump();
}

// Passes the resolution on unchecked, so that tests can also send texts the route must refuse.
std::string resolve_body(const std::string& dispute_id, const std::string& resolution) {
    return Json{{"dispute_id", dispute_id}, {"resolution", resolution}}.dump();
}

// Worker and verifier registrations differ just in the name of the id field, which the caller
// gives as "worker_id" or "verifier_id".
std::string stake_body(std::string_view id_field, const std::string& id, std::uint64_t stake) {
    return Json{{id_field, id}, {"initial_stake_sat", stake}}.dump();
}

// The steps share one server and build on each other. The refused submissions carry the model and
// requester of the later accepted one, so had one of them stored a job, the accepted step would
// fail with "already exists".
TEST(ComputeEndpoints, AnswerEachCaseWithItsStatusAndBody) {
    AiServer server{kComputeOnly};
    const std::string job_id = job_id_of(kModel, "req");
    // Doubled braces are fmt's escape for single ones. The type is sent as "inference" and comes
    // back as "Inference", and the deadline comes back as a point in time. The same text serves
    // the submission, the read and the requester's list, so those three must agree.
    const std::string job = fmt::format(
        R"({{"job_id":"{}","job_type":"Inference","model_hash":"{}","input_hash":"{}",)"
        R"("requester":"req","fee_sat":546,"deadline_ts":1003600,"challenge_window_secs":300,)"
        R"("status":"Submitted","created_at":1000000,"result_size_limit_bytes":100}})",
        job_id, kModel, kInput);
    // Registered with exactly the smallest accepted stake, 1000; a stake of 999 is refused, even
    // for an id that is already taken.
    const std::string worker =
        R"({"worker_id":"w","stake_sat":1000,"registered_at":1000000,"active":true,)"
        R"("reputation_score":1.0,"total_jobs":0,"successful_jobs":0,"fraud_convictions":0})";
    // Verifiers need a larger stake than workers: 5000 is accepted and 4999 refused.
    const std::string verifier =
        R"({"verifier_id":"v","stake_sat":5000,"registered_at":1000000,"active":true,)"
        R"("reputation_score":1.0,"total_challenges":0,"successful_challenges":0,)"
        R"("false_challenges":0})";
    const std::string fee_too_low = error_body("invalid job fee: Fee 545 is below minimum 546");
    // Finalising a job and disputing it both require a delivered result, so both give this refusal
    // while the job is still Submitted.
    const std::string not_completed =
        error_body("invalid state transition: expected Completed, got Submitted");
    // Takes a valid body with the lowest accepted fee, applies one change and returns the text.
    // Since the rest stays valid, a refusal can be put down to that change. The parameter is auto
    // because each lambda passed in has a type of its own.
    const auto with = [](auto change) {
        JobBody body{.fee_sat = 546};
        change(body);
        return body.dump();
    };
    // Order matters: reads follow the step that creates what they read, and duplicates follow the
    // first registration. Several steps also fix which check comes first. A bogus type on an
    // existing job is answered as a duplicate, and a result for a missing job names the job
    // although its worker is unregistered too. An offset has no effect on the list but must still
    // parse, so "7" is ignored while "x" gives 400.
    const std::vector<Step> steps = {
        {"fee 545", "POST", "/ai/compute/job/submit", with([](JobBody& b) { b.fee_sat = 545; }),
         400, fee_too_low},
        {"fee before type", "POST", "/ai/compute/job/submit", with([](JobBody& b) {
             // Two faults in one body: the answer shows which check runs first. The type alone is
             // refused in a later step with a different text, so the fee text here means the fee
             // is looked at before the type.
             b.fee_sat = 545;
             b.job_type = "Inference";
         }),
         400, fee_too_low},
        {"input hash", "POST", "/ai/compute/job/submit",
         with([](JobBody& b) { b.input_hash = "xyz"; }), 400,
         error_body("invalid input hash: xyz")},
        {"model hash after input hash", "POST", "/ai/compute/job/submit",
         with([](JobBody& b) { b.model_hash = "m"; }), 400, error_body("invalid input hash: m")},
        {"deadline now", "POST", "/ai/compute/job/submit",
         with([](JobBody& b) { b.deadline_secs = 0; }), 400, error_body("deadline already passed")},
        {"type in capitals, after every other check", "POST", "/ai/compute/job/submit",
         with([](JobBody& b) { b.job_type = "Inference"; }), 400,
         error_body("invalid job fee: Invalid job type")},
        {"fee 546 accepted", "POST", "/ai/compute/job/submit", with([](JobBody&) {}), 200, job},
        {"same model and requester, before the type", "POST", "/ai/compute/job/submit",
         with([](JobBody& b) { b.job_type = "bogus"; }), 400,
         error_body(fmt::format("job not found: Job {} already exists", job_id))},
        {"body not JSON", "POST", "/ai/compute/job/submit", "{", 400, ""},
        {"reading the job", "GET", "/ai/compute/job/" + job_id, "", 200, job},
        {"reading a missing job", "GET", "/ai/compute/job/nope", "", 404, error_body("job nope")},
        {"finalising a missing job", "POST", "/ai/compute/job/nope/finalize", "", 400,
         error_body("job not found: nope")},
        {"finalising a submitted job", "POST", "/ai/compute/job/" + job_id + "/finalize", "", 400,
         not_completed},
        {"jobs of the requester", "GET", "/ai/compute/jobs/address/req", "", 200, "[" + job + "]"},
        {"limit 0", "GET", "/ai/compute/jobs/address/req?limit=0", "", 200, "[]"},
        {"largest limit", "GET", "/ai/compute/jobs/address/req?limit=18446744073709551615", "", 200,
         "[" + job + "]"},
        {"offset ignored", "GET", "/ai/compute/jobs/address/req?offset=7", "", 200,
         "[" + job + "]"},
        {"offset not a number", "GET", "/ai/compute/jobs/address/req?offset=x", "", 400, ""},
        {"no jobs", "GET", "/ai/compute/jobs/address/nobody", "", 200, "[]"},
        {"result by an unregistered worker", "POST", "/ai/compute/worker/result",
         result_body(job_id, "x"), 400, error_body("worker not active: x")},
        {"result for a missing job", "POST", "/ai/compute/worker/result", result_body("nope", "x"),
         400, error_body("job not found: nope")},
        {"worker stake 999", "POST", "/ai/compute/worker/register",
         stake_body("worker_id", "w", 999), 400,
         error_body("insufficient stake: required 1000, have 999")},
        {"worker stake 1000", "POST", "/ai/compute/worker/register",
         stake_body("worker_id", "w", 1000), 200, worker},
        {"worker registered twice", "POST", "/ai/compute/worker/register",
         stake_body("worker_id", "w", 1000), 400,
         error_body("worker not found: Worker w already registered")},
        {"twice with too small a stake", "POST", "/ai/compute/worker/register",
         stake_body("worker_id", "w", 999), 400,
         error_body("insufficient stake: required 1000, have 999")},
        {"reading the worker", "GET", "/ai/compute/worker/w", "", 200, worker},
        {"reading a missing worker", "GET", "/ai/compute/worker/nobody", "", 404,
         error_body("worker nobody")},
        {"active workers", "GET", "/ai/compute/workers/active", "", 200, "[" + worker + "]"},
        {"active workers, limit 0", "GET", "/ai/compute/workers/active?limit=0", "", 200, "[]"},
        {"verifier stake 4999", "POST", "/ai/compute/verifier/register",
         stake_body("verifier_id", "v", 4999), 400,
         error_body("insufficient stake: required 5000, have 4999")},
        {"verifier stake 5000", "POST", "/ai/compute/verifier/register",
         stake_body("verifier_id", "v", 5000), 200, verifier},
        {"verifier registered twice", "POST", "/ai/compute/verifier/register",
         stake_body("verifier_id", "v", 5000), 400,
         error_body("verifier not found: Verifier v already registered")},
        {"dispute on a submitted job", "POST", "/ai/compute/dispute/file",
         challenge_body(job_id, "v"), 400, not_completed},
        {"resolution in capitals", "POST", "/ai/compute/dispute/resolve",
         resolve_body("nope", "Inconclusive"), 400, error_body("Invalid resolution: Inconclusive")},
        {"resolution with a trailing blank", "POST", "/ai/compute/dispute/resolve",
         resolve_body("nope", "inconclusive "), 400,
         error_body("Invalid resolution: inconclusive ")},
        {"missing dispute", "POST", "/ai/compute/dispute/resolve",
         resolve_body("nope", "inconclusive"), 400, error_body("dispute not found: nope")},
        {"no settlements", "GET", "/ai/compute/settlements/recent?limit=5000", "", 200, "[]"},
    };
    run_steps(server, steps);
}

// Malformed input is refused with 400 before the protocol is looked for: a broken JSON body, an
// offset of -1, a limit of "x". What the protocol itself would judge comes later, so the
// resolution "maybe" and a stake of 1 get the 500 instead of their own refusals.
TEST(ComputeEndpoints, AbsentProtocolAnswersItsTextAfterTheInputsAreTaken) {
    AiServer server(AiServiceSet{false, false, false, false});
    const std::string absent = error_body("compute protocol not initialised");
    const std::vector<Step> steps = {
        {"submit", "POST", "/ai/compute/job/submit", JobBody{}.dump(), 500, absent},
        {"submit, body not JSON", "POST", "/ai/compute/job/submit", "{", 400, ""},
        {"job", "GET", "/ai/compute/job/j", "", 500, absent},
        {"jobs", "GET", "/ai/compute/jobs/address/a?offset=1", "", 500, absent},
        {"jobs, bad offset", "GET", "/ai/compute/jobs/address/a?offset=-1", "", 400, ""},
        {"result", "POST", "/ai/compute/worker/result", result_body("j", "w"), 500, absent},
        {"finalize", "POST", "/ai/compute/job/j/finalize", "", 500, absent},
        {"worker", "POST", "/ai/compute/worker/register", stake_body("worker_id", "w", 1), 500,
         absent},
        {"worker read", "GET", "/ai/compute/worker/w", "", 500, absent},
        {"verifier", "POST", "/ai/compute/verifier/register", stake_body("verifier_id", "v", 1),
         500, absent},
        {"dispute", "POST", "/ai/compute/dispute/file", challenge_body("j", "v"), 500, absent},
        {"invalid resolution", "POST", "/ai/compute/dispute/resolve", resolve_body("d", "maybe"),
         500, absent},
        {"settlements", "GET", "/ai/compute/settlements/recent", "", 500, absent},
        {"workers", "GET", "/ai/compute/workers/active?limit=x", "", 400, ""},
        {"workers", "GET", "/ai/compute/workers/active", "", 500, absent},
    };
    run_steps(server, steps);
}

// A job per model hash, delivered by worker "w" and challenged by verifier "v" over the routes.
class ComputeFlow : public ::testing::Test {
  protected:
    ComputeFlow() {
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the function and
        // cannot be used in a constructor. The stake is ten times the minimum; "w" has to stay
        // able to deliver after the fraud case, since the later cases of that test use it again.
        EXPECT_EQ(
            server.post("/ai/compute/worker/register", stake_body("worker_id", "w", 10'000)).status,
            200u);
        EXPECT_EQ(server.post("/ai/compute/verifier/register", stake_body("verifier_id", "v", 5000))
                      .status,
                  200u);
    }

    // Checks for 200 and returns the parsed body. It returns a value, so it cannot use ASSERT:
    // after a wrong status it records the failure and still parses, and a body that is not JSON
    // then throws, which ends the test.
    Json ok(const testing::Reply& reply) {
        EXPECT_EQ(reply.status, 200u) << reply.body;
        return Json::parse(reply.body);
    }

    // Submits for the default requester "req" and returns the id from the reply. Calling it twice
    // with one model hash in a test fails, as the second job would have the same id.
    std::string submitted(const std::string& model, std::uint64_t deadline_secs = 3600) {
        return ok(server.post(
            "/ai/compute/job/submit",
            JobBody{.model_hash = model, .deadline_secs = deadline_secs}.dump()))["job_id"];
    }

    // Leaves the job Completed with kResult, the state that both disputes and finalisation start
    // from. The challenge window counts from the clock at this call.
    std::string delivered(const std::string& model) {
        const std::string job_id = submitted(model);
        ok(server.post("/ai/compute/worker/result", result_body(job_id, "w")));
        return job_id;
    }

    // gtest builds a new fixture for each test, so jobs, stakes and clock changes do not carry
    // over from one test to the next.
    AiServer server{kComputeOnly};
};

TEST_F(ComputeFlow, AResultClaimsASubmittedJobForTheRegisteredWorker) {
    const std::string job_id = submitted(kModel);
    const auto first = ok(server.post("/ai/compute/worker/result", result_body(job_id, "w")));
    // A state with data is written as an object with one key, the state's name. Comparing the
    // dumps checks the order of the keys as well as their values.
    const Json completed{
        {"Completed",
         {{"worker", "w"},
          {"result_hash", kResult},
          {"commitment_hash", ComputeProtocol::job_commitment(job_id, "w", kResult)},
          {"submitted_at", 1'000'000}}}};
    EXPECT_EQ(first["status"].dump(), completed.dump());
    // Only the time and signature differ: the same refusal as for any second delivery.
    const auto again =
        server.post("/ai/compute/worker/result", result_body(job_id, "w", kResult, 999, "other"));
    EXPECT_EQ(again.status, 400u);
    // The refusal spells the current state out in a notation of its own, not in JSON: field names
    // have no quotes, and doubled braces in the format give single ones.
    EXPECT_EQ(again.body, error_body(fmt::format(
                              R"(invalid state transition: expected Computing, got Completed {{ )"
                              R"(worker: "w", result_hash: "{}", commitment_hash: "{}", )"
                              R"(submitted_at: 1000000 }})",
                              kResult, ComputeProtocol::job_commitment(job_id, "w", kResult))));

    // Another model hash gives a separate job, since the first one is already Completed.
    const std::string late = submitted(std::string(64, '1'), 10);
    // Moves the clock exactly onto the deadline: 1'000'000 + 10. The deadline second itself
    // already counts as too late, which matches the refusal of a submission with deadline_secs 0.
    server.now_secs += 10;
    EXPECT_EQ(server.post("/ai/compute/worker/result", result_body(late, "w")).body,
              error_body("deadline already passed"));
    // The late result is refused without touching the job, which stays Submitted.
    EXPECT_NE(server.get("/ai/compute/job/" + late).body.find(R"("status":"Submitted")"),
              std::string::npos);
}

TEST_F(ComputeFlow, EachResolutionSettlesItsDisputeOnce) {
    struct Case {
        std::string resolution;
        std::string outcome;
        std::uint64_t slash_sat;
    };
    // The order is relied on at the end, where the settlement list is checked from newest to
    // oldest.
    const Case cases[] = {
        {"fraud_confirmed", "FraudConvicted", 2000},
        {"false_accusation", "FalseAccusation", 50},
        {"inconclusive", "Success", 0},
    };
    // Runs through '1', '2' and '3', so each case gets a model hash, and with it a job, of its
    // own.
    char model_digit = '1';
    for (const auto& c : cases) {
        const std::string job_id = delivered(std::string(64, model_digit++));
        // The id follows from the job and the challenger, so it is known before the dispute is
        // filed.
        const std::string dispute_id = ComputeProtocol::dispute_id(job_id, "v");
        const auto filed = server.post("/ai/compute/dispute/file", challenge_body(job_id, "v"));
        // The evidence deadline is 300 seconds after filing. The clock gains a second per case, so
        // the first dispute has 1'000'000 and 1'000'300, the second 1'000'001 and 1'000'301.
        EXPECT_EQ(filed.body,
                  fmt::format(R"({{"dispute_id":"{}","job_id":"{}","challenger":"v",)"
                              R"("challenger_result_hash":"{}","commitment_hash":"{}",)"
                              R"("challenger_signature":"","challenge_deposit_sat":100,)"
                              R"("filed_at":{},"evidence_deadline_ts":{},"resolution":null}})",
                              dispute_id, job_id, kOtherResult,
                              ComputeProtocol::job_commitment(job_id, "v", kOtherResult),
                              server.now_secs.load(), server.now_secs.load() + 300))
            << c.resolution;
        const auto refiled = server.post("/ai/compute/dispute/file", challenge_body(job_id, "v"));
        EXPECT_EQ(refiled.status, 400u);
        // Matches just the start of the state, because the details of the challenge follow the
        // brace.
        EXPECT_NE(refiled.body.find("expected Completed, got Challenged {"), std::string::npos)
            << refiled.body;

        // A refused resolution text leaves the dispute as it was.
        EXPECT_EQ(
            server.post("/ai/compute/dispute/resolve", resolve_body(dispute_id, "fraud")).status,
            400u);
        // Asks the protocol object directly, as the refusal's answer says nothing about the stored
        // dispute.
        EXPECT_FALSE(server.compute->get_dispute(dispute_id).value()->resolution.has_value());

        // Separates the time of settling from the time of filing, so that settled_at is seen to
        // come from the resolve call. The three settlements fall at 1'000'001, 1'000'002 and
        // 1'000'003.
        ++server.now_secs;
        const auto settled =
            ok(server.post("/ai/compute/dispute/resolve", resolve_body(dispute_id, c.resolution)));
        EXPECT_EQ(settled["job_id"], job_id) << c.resolution;
        EXPECT_EQ(settled["outcome"], c.outcome) << c.resolution;
        EXPECT_EQ(settled["slash_sat"], c.slash_sat) << c.resolution;
        EXPECT_EQ(settled["settled_at"], server.now_secs.load()) << c.resolution;

        // Sends a text that is valid by itself, so the refusal must come from the dispute being
        // resolved already. In the last case this repeats the very same resolution, and that is
        // refused too.
        const auto again =
            server.post("/ai/compute/dispute/resolve", resolve_body(dispute_id, "inconclusive"));
        EXPECT_EQ(again.status, 400u) << c.resolution;
        EXPECT_NE(again.body.find("invalid state transition: expected Unresolved, got "),
                  std::string::npos)
            << again.body;
    }
    // An offset of 9 would skip all three settlements if it were applied; getting three back shows
    // that it is ignored.
    const auto settlements = ok(server.get("/ai/compute/settlements/recent?offset=9"));
    // ASSERT, because indexing a const JSON array past its end is undefined behaviour.
    ASSERT_EQ(settlements.size(), 3u);
    // The newest settlement comes first: index 0 is the inconclusive case, run last, and index 2
    // the confirmed fraud, run first.
    EXPECT_EQ(settlements[0]["outcome"], "Success");
    EXPECT_EQ(settlements[2]["outcome"], "FraudConvicted");
}

TEST_F(ComputeFlow, FinalisationWaitsForTheChallengeWindow) {
    const std::string job_id = delivered(kModel);
    const std::string finalize = "/ai/compute/job/" + job_id + "/finalize";
    // Delivery was at 1'000'000, so this is 1'000'300, the last second of the 300-second window.
    // The window includes that second, and finalising succeeds from 1'000'301 on.
    server.now_secs += 300;
    EXPECT_EQ(server.post(finalize).body,
              error_body("invalid state transition: expected Challenge window expired, got "
                         "Still in challenge window"));
    ++server.now_secs;
    const auto settled = ok(server.post(finalize));
    EXPECT_EQ(settled["outcome"], "Success");
    EXPECT_EQ(settled["settled_at"], 1'000'301);
    // The finalised state keeps the result hash and the time, but no longer names the worker or
    // the commitment.
    const Json finalized{{"Finalized", {{"result_hash", kResult}, {"finalized_at", 1'000'301}}}};
    EXPECT_EQ(ok(server.get("/ai/compute/job/" + job_id))["status"].dump(), finalized.dump());
    EXPECT_EQ(ok(server.get("/ai/compute/worker/w"))["successful_jobs"], 1);
    // A job is finalised once; a repeat is refused.
    EXPECT_EQ(server.post(finalize).status, 400u);
}

TEST_F(ComputeFlow, ListsCapTheirLimitsAndIgnoreTheOffset) {
    // 101 finalized jobs of one requester (none active), so 101 settlements, and 1001 workers.
    std::vector<std::string> jobs;
    // 101 is one more than the largest list the job and settlement routes return. The setup calls
    // the protocol object directly rather than going through the routes.
    for (int i = 0; i < 101; ++i) {
        // The loop index written as 64 hex digits gives each job its own model hash and so its own
        // id.
        auto job = server.compute
                       ->submit_job(
                           {"benchmark", fmt::format("{:064x}", i), kInput, "req", 1000, 3600, 100})
                       .value();
        auto commitment = ComputeProtocol::job_commitment(job.job_id, "w", kResult);
        ASSERT_TRUE(server.compute->submit_result({job.job_id, "w", kResult, 1, 0, commitment, ""})
                        .has_value());
        jobs.push_back(job.job_id);
    }
    // All the results were delivered in the same second, so one step of the clock ends the
    // challenge window for the whole set. This is why delivering and finalising are two separate
    // loops.
    server.now_secs += 301;
    for (const auto& job_id : jobs) {
        ASSERT_TRUE(server.compute->finalize_job(job_id).has_value());
    }
    // With the fixture's "w" this makes 1001 active workers, one above the cap of 1000.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(
            server.compute->register_worker({fmt::format("worker-{:04}", i), 1000}).has_value());
    }
    struct Case {
        std::string path;
        std::size_t size;
    };
    // Without a limit a list holds 50 entries; larger limits are cut to 100 for jobs and
    // settlements and to 1000 for workers. With limit=7 and offset=100 an applied offset would
    // leave 1 of the 101 jobs, so 7 shows it has no effect.
    const Case cases[] = {
        {"/ai/compute/jobs/address/req", 50},
        {"/ai/compute/jobs/address/req?limit=1000", 100},
        {"/ai/compute/jobs/address/req?limit=7&offset=100", 7},
        {"/ai/compute/settlements/recent", 50},
        {"/ai/compute/settlements/recent?limit=5000", 100},
        {"/ai/compute/workers/active", 50},
        {"/ai/compute/workers/active?limit=5000", 1000},
        {"/ai/compute/workers/active?limit=0&offset=3", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ok(server.get(c.path)).size(), c.size) << c.path;
    }
}

}  // namespace compute_endpoints_test
}  // namespace talyx::rpc
