/*
 * Drives the HTTP routes for AI models, inference jobs, ratings and stakes, and checks the status
 * and body they answer with. Tests start an AiServer on its own temporary folder, prepare records
 * through the registries or by earlier requests, and then read them back over HTTP. Expected
 * bodies are mostly compared as text, so field order and the spelling of numbers count. Job and
 * stake times come from the server's settable clock, while a model registered over HTTP gets a
 * real time that run_steps replaces by NOW. The last two tests block the pool's threads to see
 * what callers get meanwhile.
 */
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <talyx/node/network/peer_text.hpp>
#include <talyx/runtime/clock.hpp>
#include <talyx/testing/log_capture.hpp>

#include "ai_server.hpp"
#include "handlers/ai_route.hpp"

namespace talyx::rpc {
namespace ai_registry_endpoints_test {

using testing::AiServer;
using testing::AiServiceSet;
using testing::error_body;
using testing::run_steps;
using testing::Step;
using Json = nlohmann::ordered_json;
namespace http = boost::beast::http;

// The compute protocol's stores are the slowest to open and no route here uses them.
constexpr AiServiceSet kRegistries{true, true, true, false};

// 64 hex characters, so it passes the hash check of the register route. Jobs and ratings name it
// without it being registered first, which the registries accept.
const std::string kModel(64, 'c');
const std::string kResult(64, 'e');

// The caller passes the hash unchecked, so a malformed one can be sent too. The ordered JSON type
// writes the fields in the order given here.
std::string model_body(const std::string& hash, const std::string& name = "Llama",
                       const std::string& version = "v1") {
    return Json{{"model_hash", hash},
                {"name", name},
                {"version", version},
                {"description", "a model"},
                {"registered_by", "tlzowner"}}
        .dump();
}

// The record as answered; "NOW" stands for a registration time read during the test.
std::string model_json(const std::string& hash, const std::string& name = "Llama",
                       const std::string& version = "v1", const std::string& at = "NOW") {
    // The time is inserted without quotes. With the default it makes text that is not valid JSON,
    // which is fine because it is only compared with an answer that with_now has rewritten the
    // same way.
    return fmt::format(R"({{"model_hash":"{}","name":"{}","version":"{}","description":"a model",)"
                       R"("registered_by":"tlzowner","registered_at":{}}})",
                       hash, name, version, at);
}

// Neither value is checked here, so the tests can send unknown job ids and short result hashes.
std::string complete_body(const std::string& job_id, const std::string& result_hash) {
    return Json{{"job_id", job_id}, {"result_hash", result_hash}}.dump();
}

// Takes the job as it was when requested, still pending, and writes what completing it must
// change: the status, the result hash and the completion time. Everything else, created_at
// included, has to come back unchanged. Times are in milliseconds.
std::string completed_job_json(const ai::InferenceJob& job, std::uint64_t completed_ms) {
    return fmt::format(
        R"({{"job_id":"{}","model_hash":"{}","requester":"{}","provider":"{}","amount_sat":{},)"
        R"("status":"Completed","result_hash":"{}","created_at":{},"completed_at":{}}})",
        job.job_id, job.model_hash, job.requester, job.provider, job.amount_sat, kResult,
        job.created_at, completed_ms);
}

std::string reputation_json(const std::string& model, std::uint64_t ratings, std::string_view avg,
                            std::uint64_t completions, std::string_view score) {
    return fmt::format(R"({{"model_hash":"{}","total_ratings":{},"avg_rating":{},)"
                       R"("completions":{},"score":{}}})",
                       model, ratings, avg, completions, score);
}

// The amount is text put in without quotes, so a test can send a number that no 64-bit integer
// holds, such as 18446744073709551616.
std::string stake_body(const std::string& provider, std::string_view amount) {
    return fmt::format(R"({{"provider":"{}","amount_sat":{}}})", provider, amount);
}

// The update time is in seconds, unlike the milliseconds of a job.
std::string stake_json(const std::string& provider, std::string_view staked,
                       std::uint64_t updated) {
    return fmt::format(R"({{"provider":"{}","staked_sat":{},"last_updated":{}}})", provider, staked,
                       updated);
}

// The steps share one server and one clock, so their order matters: later rows read what earlier
// rows stored, and a clock advance stays in force for all rows after it.
TEST(AiRegistryEndpoints, AnswerEachCaseWithItsStatusAndBody) {
    AiServer server(kRegistries);
    // Created through the registry and not by a request, because the rows below need the job id
    // while the table is being built. The job is stamped before any step moves the clock.
    const auto job = server.inference->request(kModel, "alice", "bob", 7).value();
    // The server's starting clock of 1'000'000 seconds, in the milliseconds used for jobs. The
    // completing step advances it by 2 seconds, hence now_ms + 2000 in the completed record.
    const std::uint64_t now_ms = 1'000'000'000;
    // One character short of the required 64, so only the length is wrong.
    const std::string hash63(63, 'a');
    // 64 hex digits with capitals among them. The route accepts the hash and keeps its case, so
    // the later lookup uses the same spelling.
    const std::string mixed_case = std::string(32, 'A') + std::string(32, 'f');
    const std::string spaced = model_body(mixed_case, " My Model ", "V 1");
    // Completing and cancelling a job that is no longer pending give this same text, so one string
    // serves both steps.
    const std::string not_pending = error_body("job is not in Pending state: " + job.job_id);
    const std::string job_not_found = error_body("job not found: nope");
    const std::string range = "rating out of range — must be 1–5, got ";
    // Reputation routes take any text as the model, without the hash check that registration
    // makes.
    const std::string rate_path = "/ai/reputation/not-hex/rate";
    // Ratings of not-hex run 4, 2, 2, as refused ones are not counted: 4/1 is 4.0, 6/2 is 3.0 and
    // 8/3 is 2.6666666666666665. Stake times follow the clock: 1'000'002 after the completion's 2
    // seconds, then 1'000'007 and 1'000'008. Provider q holds 9 less than the largest 64-bit
    // value, so adding 20 stops at that value instead of wrapping round. The ranked models all
    // score 0.0 and are expected in the order of their names.
    const std::vector<Step> steps = {
        {"63-character model hash", "POST", "/ai/model/register", model_body(hash63), 400,
         error_body("invalid model hash (expected 64 lowercase hex chars): " + hash63)},
        {"texts kept as sent", "POST", "/ai/model/register", spaced, 200,
         model_json(mixed_case, " My Model ", "V 1")},
        {"hash registered twice", "POST", "/ai/model/register", model_body(mixed_case, "Other"),
         400, error_body("model already registered: " + mixed_case)},
        {"the first registration stands", "GET", "/ai/model/" + mixed_case, "", 200,
         model_json(mixed_case, " My Model ", "V 1")},
        {"unregistered model", "GET", "/ai/model/" + kModel, "", 404,
         error_body("model " + kModel)},
        {"recent models ignore a limit", "GET", "/ai/models/recent?limit=0", "", 200,
         "[" + model_json(mixed_case, " My Model ", "V 1") + "]"},
        {"short result hash is checked before the job", "POST", "/ai/inference/complete",
         complete_body("nope", "abc1234567"), 400,
         error_body("invalid hash (expected 64 lowercase hex chars): abc1234567")},
        {"completing a missing job", "POST", "/ai/inference/complete",
         complete_body("nope", kResult), 404, job_not_found},
        {"completing a pending job", "POST", "/ai/inference/complete",
         complete_body(job.job_id, kResult), 200, completed_job_json(job, now_ms + 2000), 2},
        {"completing it again", "POST", "/ai/inference/complete",
         complete_body(job.job_id, kResult), 400, not_pending},
        {"cancelling a completed job", "POST", "/ai/inference/cancel",
         Json{{"job_id", job.job_id}}.dump(), 400, not_pending},
        {"cancelling a missing job", "POST", "/ai/inference/cancel", R"({"job_id":"nope"})", 404,
         job_not_found},
        {"reading a missing job", "GET", "/ai/inference/nope", "", 404, error_body("job nope")},
        {"reading the completed job", "GET", "/ai/inference/" + job.job_id, "", 200,
         completed_job_json(job, now_ms + 2000)},
        {"jobs of the provider ignore a limit", "GET", "/ai/inference/jobs/bob?limit=0", "", 200,
         "[" + completed_job_json(job, now_ms + 2000) + "]"},
        {"jobs of the requester", "GET", "/ai/inference/jobs/alice", "", 200,
         "[" + completed_job_json(job, now_ms + 2000) + "]"},
        {"jobs of a stranger", "GET", "/ai/inference/jobs/carol", "", 200, "[]"},
        {"inference amount not an integer", "POST", "/ai/inference/request",
         R"({"model_hash":"m","requester":"r","provider":"p","amount_sat":-1})", 422, ""},
        {"rating 0", "POST", rate_path, R"({"rating":0})", 400, error_body(range + "0")},
        {"rating 6", "POST", rate_path, R"({"rating":6,"rater_address":"carol"})", 400,
         error_body(range + "6")},
        {"rating 300 is refused by the body reader", "POST", rate_path, R"({"rating":300})", 422,
         ""},
        {"first rating of any text", "POST", rate_path, R"({"rating":4,"rater_address":"carol"})",
         200, reputation_json("not-hex", 1, "4.0", 0, "0.0")},
        {"same rater again", "POST", rate_path, R"({"rating":5,"rater_address":"carol"})", 400,
         error_body("address carol has already rated model not-hex")},
        {"same rater, other model", "POST", "/ai/reputation/other/rate",
         R"({"rating":5,"rater_address":"carol"})", 200,
         reputation_json("other", 1, "5.0", 0, "0.0")},
        {"no rater", "POST", rate_path, R"({"rating":2})", 200,
         reputation_json("not-hex", 2, "3.0", 0, "0.0")},
        {"empty rater, counted again", "POST", rate_path, R"({"rating":2,"rater_address":""})", 200,
         reputation_json("not-hex", 3, "2.6666666666666665", 0, "0.0")},
        {"reading a reputation", "GET", "/ai/reputation/not-hex", "", 200,
         reputation_json("not-hex", 3, "2.6666666666666665", 0, "0.0")},
        {"never rated", "GET", "/ai/reputation/never", "", 200,
         reputation_json("never", 0, "0.0", 0, "0.0")},
        {"ranked ignores a limit; completions alone list a model", "GET",
         "/ai/models/ranked?limit=1", "", 200,
         "[" + reputation_json(kModel, 0, "0.0", 1, "0.0") + "," +
             reputation_json("not-hex", 3, "2.6666666666666665", 0, "0.0") + "," +
             reputation_json("other", 1, "5.0", 0, "0.0") + "]"},
        {"first stake", "POST", "/ai/stake", stake_body("p", "100"), 200,
         stake_json("p", "100", 1'000'002)},
        {"second stake adds up", "POST", "/ai/stake", stake_body("p", "50"), 200,
         stake_json("p", "150", 1'000'007), 5},
        {"stake of 0 only stamps", "POST", "/ai/stake", stake_body("p", "0"), 200,
         stake_json("p", "150", 1'000'008), 1},
        {"stake near the top", "POST", "/ai/stake", stake_body("q", "18446744073709551606"), 200,
         stake_json("q", "18446744073709551606", 1'000'008)},
        {"stake saturates", "POST", "/ai/stake", stake_body("q", "20"), 200,
         stake_json("q", "18446744073709551615", 1'000'008)},
        {"stake above u64", "POST", "/ai/stake", stake_body("q", "18446744073709551616"), 422, ""},
        {"reading a stake", "GET", "/ai/stake/p", "", 200, stake_json("p", "150", 1'000'008)},
        {"never staked", "GET", "/ai/stake/nobody", "", 200, stake_json("nobody", "0", 0)},
        {"stake body not JSON", "POST", "/ai/stake", "{", 400, ""},
    };
    // An empty expected answer makes run_steps check only the status and that the content type is
    // not JSON, so the wording of those rejections is left open.
    run_steps(server, steps);
}

// Stores 60 entries for each list, ten more than an answer holds, so that both the cut at 50 and
// the choice of which 50 are visible.
TEST(AiRegistryEndpoints, ListsAnswerTheFiftyNewestOrBestWhateverTheQuery) {
    AiServer server(kRegistries);
    for (std::uint64_t i = 0; i < 60; ++i) {
        // Pads the number with zeros to 64 hex digits, which gives each step a well-formed hash of
        // its own.
        const std::string hash = fmt::format("{:064x}", i);
        // The registration time is the last value of the record and is set to i here, so the order
        // of the recent list does not depend on how fast the loop runs.
        ASSERT_TRUE(server.models->register_model({hash, "m", "1", "", "", i}).has_value());
        // The address is the requester in even steps and the provider in odd ones. Each role alone
        // covers 30 jobs, so a list of 50 can only come from joining both. The amount is i, which
        // marks the job in the answer.
        ASSERT_TRUE(
            server.inference->request(hash, i % 2 == 0 ? "addr" : "x", i % 2 == 0 ? "y" : "addr", i)
                .has_value());
        // Moves the clock on so that the next job gets a later creation time; with equal times,
        // newest first would not fix the order.
        ++server.now_secs;
        // The same single rating for each model leaves the number of completions as the only thing
        // that tells their ranks apart.
        ASSERT_TRUE(server.reputation->rate(hash, 5, "").has_value());
        // Model i gets i completions, so the model made last must rank first.
        for (std::uint64_t c = 0; c < i; ++c) {
            ASSERT_TRUE(server.reputation->record_completion(hash).has_value());
        }
    }
    struct Case {
        std::string path;
        std::string field;
    };
    // The queries ask for more entries, for fewer and for a later start. None of them may change
    // the answer. The field named beside each path is the one that holds i.
    const Case cases[] = {{"/ai/models/recent?limit=100", "registered_at"},
                          {"/ai/inference/jobs/addr?limit=3", "amount_sat"},
                          {"/ai/models/ranked?offset=5", "completions"}};
    for (const auto& c : cases) {
        const auto reply = server.get(c.path);
        ASSERT_EQ(reply.status, 200u) << c.path;
        const auto list = nlohmann::json::parse(reply.body);
        // Stops the test on a wrong size, since the entries are then checked by position.
        ASSERT_EQ(list.size(), 50u) << c.path;
        // Each entry was made at step i and carries i in the field: the newest or best first.
        for (std::size_t k = 0; k < list.size(); ++k) {
            // Entry 0 must carry 59 and entry 49 must carry 10, so the ten entries left out are
            // those of steps 0 to 9.
            EXPECT_EQ(list[k][c.field].get<std::uint64_t>(), 59 - k) << c.path << " entry " << k;
        }
    }
}

// Both expected scores are three quarters of the average rating while the completions stay at 3:
// 4.0 gives 3.0 and 4.5 gives 3.375.
TEST(AiRegistryEndpoints, TwoRatingsAndThreeCompletionsScoreAsTheirProduct) {
    AiServer server(kRegistries);
    for (int i = 0; i < 3; ++i) {
        const auto job = server.inference->request(kModel, "r", "p", 1).value();
        ++server.now_secs;
        // Completed over HTTP because it is the route that credits the model in the reputation
        // registry; the 3 completions expected below come from these calls.
        EXPECT_EQ(server.post("/ai/inference/complete", complete_body(job.job_id, kResult)).status,
                  200u);
    }
    const std::string path = "/ai/reputation/" + kModel;
    // The answer to a rating is the whole record after it, so the completions made earlier already
    // show here.
    EXPECT_EQ(server.post(path + "/rate", R"({"rating":4,"rater_address":"a"})").body,
              reputation_json(kModel, 1, "4.0", 3, "3.0"));
    EXPECT_EQ(server.post(path + "/rate", R"({"rating":5,"rater_address":"b"})").body,
              reputation_json(kModel, 2, "4.5", 3, "3.375"));
    EXPECT_EQ(server.get(path).body, reputation_json(kModel, 2, "4.5", 3, "3.375"));
}

// Fixes the order of the checks. A body that is not JSON (400), a missing field or a rating of 300
// (422) is refused before the service is looked up. A rating of 9 can be read, so it gets the 500
// for the absent service, and its range is not reported.
TEST(AiRegistryEndpoints, AbsentServiceAnswersItsTextAfterTheInputsAreTaken) {
    AiServer server(AiServiceSet{false, false, false, false});
    const std::string models = error_body("model registry not initialised");
    const std::string inference = error_body("inference registry not initialised");
    // Also the answer of the stake routes, since stakes are kept in the reputation registry.
    const std::string reputation = error_body("reputation registry not initialised");
    const std::vector<Step> steps = {
        {"register", "POST", "/ai/model/register", model_body(kModel), 500, models},
        {"register, body not JSON", "POST", "/ai/model/register", "{", 400, ""},
        {"model", "GET", "/ai/model/x", "", 500, models},
        {"recent", "GET", "/ai/models/recent", "", 500, models},
        {"request", "POST", "/ai/inference/request",
         R"({"model_hash":"m","requester":"r","provider":"p","amount_sat":1})", 500, inference},
        {"complete", "POST", "/ai/inference/complete", complete_body("j", kResult), 500, inference},
        {"complete, field missing", "POST", "/ai/inference/complete", R"({"job_id":"j"})", 422, ""},
        {"cancel", "POST", "/ai/inference/cancel", R"({"job_id":"j"})", 500, inference},
        {"job", "GET", "/ai/inference/j", "", 500, inference},
        {"jobs", "GET", "/ai/inference/jobs/a", "", 500, inference},
        {"rate", "POST", "/ai/reputation/m/rate", R"({"rating":9})", 500, reputation},
        {"rate 300", "POST", "/ai/reputation/m/rate", R"({"rating":300})", 422, ""},
        {"reputation", "GET", "/ai/reputation/m", "", 500, reputation},
        {"ranked", "GET", "/ai/models/ranked", "", 500, reputation},
        {"stake", "POST", "/ai/stake", stake_body("p", "1"), 500, reputation},
        {"stake read", "GET", "/ai/stake/p", "", 500, reputation},
    };
    run_steps(server, steps);
}

// Crediting the model is a side effect of completing a job: whether it succeeds, fails or has no
// registry to go to, the client still gets 200 and a completed job.
TEST(AiRegistryEndpoints, CompletionCreditsTheModelOrWarnsAndStillAnswers) {
    struct Case {
        std::string name;
        bool reputation;
        std::string model;
        std::string warning;
    };
    // One byte more than the 65535 the store allows for a key. The inference registry still
    // accepts a job with this model, so the failure first appears when the completion is credited.
    const std::string huge(65'536, 'a');
    const Case cases[] = {
        {"credited", true, kModel, ""},
        {"no reputation registry: nothing logged", false, kModel, ""},
        {"credit refused by the store", true, huge,
         "reputation record_completion failed for " + node::network::peer_text_for_log(huge) +
             ": storage error: key must be 1 to 65535 bytes, got 65536"},
    };
    for (const auto& c : cases) {
        // A fresh server for each case, so a credited model must show exactly one completion.
        AiServer server(AiServiceSet{true, true, c.reputation, false});
        const auto job = server.inference->request(c.model, "r", "p", 1).value();
        // Starts after the job is requested, so the captured text begins with what the completion
        // logs.
        talyx::testing::LogCapture log(runtime::log::Level::warn);
        const auto reply =
            server.post("/ai/inference/complete", complete_body(job.job_id, kResult));
        EXPECT_EQ(reply.status, 200u) << c.name;
        EXPECT_EQ(nlohmann::json::parse(reply.body)["status"], "Completed") << c.name;
        // Only the text record_completion is ruled out; other warnings do not fail the case.
        if (c.warning.empty()) {
            EXPECT_EQ(log.text().find("record_completion"), std::string::npos) << c.name;
        } else {
            EXPECT_NE(log.text().find(c.warning), std::string::npos) << c.name;
        }
        // Without a reputation registry the pointer is null, so it must not be followed in that
        // case. The refused credit is left out as well, having nothing to count.
        if (c.reputation && c.warning.empty()) {
            EXPECT_EQ(server.reputation->get_reputation(c.model)->completions, 1u) << c.name;
        }
    }
}

// The clock stands still, so both jobs carry the same creation time and the same fields; their ids
// must differ all the same.
TEST(AiRegistryEndpoints, IdenticalRequestsOpenTwoPendingJobs) {
    AiServer server(kRegistries);
    const std::string body = R"({"model_hash":"m","requester":"r","provider":"p","amount_sat":3})";
    const auto first = nlohmann::json::parse(server.post("/ai/inference/request", body).body);
    const auto second = nlohmann::json::parse(server.post("/ai/inference/request", body).body);
    EXPECT_NE(first["job_id"], second["job_id"]);
    for (const auto& job : {first, second}) {
        EXPECT_EQ(job["status"], "Pending");
        // Until the job is completed, both completion fields are in the answer with the value
        // null.
        EXPECT_TRUE(job["result_hash"].is_null());
        EXPECT_TRUE(job["completed_at"].is_null());
        EXPECT_EQ(job["created_at"], 1'000'000'000u);
    }
}

// Requests on one record from many clients at once: the service takes them one by one.
TEST(AiRegistryEndpoints, ConcurrentWritesOfOneRecordAreNotLost) {
    AiServer server(kRegistries);
    const auto job = server.inference->request(kModel, "r", "p", 1).value();
    // Sized before the threads start, so each thread writes only its own element and no lock is
    // needed.
    std::vector<unsigned> statuses(2);
    std::vector<std::string> bodies(2);
    {
        // Leaving this block joins the threads, which makes the results complete before they are
        // read below.
        std::vector<std::jthread> clients;
        for (std::size_t i = 0; i < 2; ++i) {
            clients.emplace_back([&, i] {
                const auto reply =
                    server.post("/ai/inference/complete", complete_body(job.job_id, kResult));
                statuses[i] = reply.status;
                bodies[i] = reply.body;
            });
        }
    }
    // Either client may win. If the first got 200, the second is taken as the refused one,
    // otherwise the first. Two successes or two refusals both fail one of the next two checks.
    const std::size_t refused = statuses[0] == 200 ? 1 : 0;
    EXPECT_EQ(statuses[1 - refused], 200u);
    EXPECT_EQ(statuses[refused], 400u);
    EXPECT_EQ(bodies[refused], error_body("job is not in Pending state: " + job.job_id));
    // The refused completion must not credit the model a second time.
    EXPECT_EQ(server.reputation->get_reputation(kModel)->completions, 1u);

    constexpr int kClients = 8;
    constexpr int kStakesEach = 10;
    {
        std::vector<std::jthread> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.emplace_back([&] {
                // Each thread has its own client, used for all ten of its requests.
                testing::HttpClient client(server.server->port());
                for (int k = 0; k < kStakesEach; ++k) {
                    EXPECT_EQ(client
                                  .request("POST", "/ai/stake", testing::kJsonContent,
                                           stake_body("p", "3"))
                                  .status,
                              200u);
                }
            });
        }
    }
    // 8 clients with 10 stakes of 3 each make 240; a lost update would leave less. The clock never
    // moved, so the time is still the starting one.
    EXPECT_EQ(server.get("/ai/stake/p").body,
              stake_json("p", std::to_string(3 * kClients * kStakesEach), 1'000'000));
}

// With every thread of the AI pool taken, an AI call waits for one while the network threads go
// on answering; it is served once a thread is free.
TEST(AiRegistryEndpoints, CallsWaitForTheirPoolWhileOtherRequestsAreAnswered) {
    constexpr std::size_t kThreads = 2;
    AiServer server(kRegistries, kThreads);
    // Setting the promise lets all blocked tasks go at once. It is declared after the server and
    // so destroyed before it, and destroying it also makes the future ready, so the tasks are let
    // go even if the test ends early.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (std::size_t i = 0; i < kThreads; ++i) {
        // Each task takes its own copy of the shared future and keeps one pool thread busy until
        // the release.
        boost::asio::post(server.pool->executor(), [released] { released.wait(); });
    }
    testing::HttpClient waiting(server.server->port());
    // Written by hand to the client's socket so that the test can go on without waiting for the
    // reply. 11 means HTTP/1.1, which requires the Host field set next.
    http::request<http::string_body> get(http::verb::get, "/ai/models/recent", 11);
    get.set(http::field::host, "127.0.0.1");
    http::write(waiting.socket(), get);

    for (int i = 0; i < 10; ++i) {
        // The compute service is left out of this server, and the route says so even though no
        // pool thread is free to run a call.
        EXPECT_EQ(server.get("/ai/compute/workers/active").body,
                  error_body("compute protocol not initialised"));
    }
    // No byte of the reply has arrived, although ten later requests have been answered in the
    // meantime.
    EXPECT_EQ(waiting.socket().available(), 0u);
    release.set_value();
    const auto answer = waiting.read_reply();
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body, "[]");
}

// With as many calls queued or running on the AI pool as it may hold, another is refused at once
// with 503 and a Retry-After, instead of holding its connection in a queue; it is served again once
// the calls have ended.
TEST(AiRegistryEndpoints, CallsPastThePoolsQueueAreRefusedForALittleWhile) {
    // With a single thread, one of the jobs below runs and the others wait in the queue; both
    // kinds count towards the limit.
    AiServer server(kRegistries, 1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    boost::asio::io_context io;
    for (std::size_t i = 0; i < handlers::ai_route::detail::kMaxPoolJobs; ++i) {
        // The lambda is handed over without being called. co_spawn keeps it as long as the
        // coroutine runs, so its captured future stays valid across the wait.
        boost::asio::co_spawn(
            io,
            [&server, released]() -> boost::asio::awaitable<void> {
                (void)co_await runtime::async::run_blocking(*server.pool,
                                                            [released] { released.wait(); });
            },
            boost::asio::detached);
    }
    // Started after the coroutines are spawned, because run() returns at once when the context has
    // no work.
    std::jthread waiting([&io] { io.run(); });
    // The jobs enter the pool from the other thread, so the test waits until the limit is really
    // reached before it sends the request.
    while (server.pool->jobs() < handlers::ai_route::detail::kMaxPoolJobs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto refused = server.get("/ai/models/recent");
    EXPECT_EQ(refused.status, 503u);
    EXPECT_EQ(refused.headers.at("retry-after"), "1");
    release.set_value();
    // run() returns once all the coroutines have ended, so after the join the job count must be
    // back to zero.
    waiting.join();
    EXPECT_EQ(server.pool->jobs(), 0u);
    EXPECT_EQ(server.get("/ai/models/recent").body, "[]");
}

}  // namespace ai_registry_endpoints_test
}  // namespace talyx::rpc
