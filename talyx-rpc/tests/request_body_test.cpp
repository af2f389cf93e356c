#include <atomic>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http_test_support.hpp"
#include "requests/requests.hpp"
#include "test_handlers.hpp"

namespace talyx::rpc {
namespace {

using testing::HttpClient;
using testing::kJsonContent;
using testing::kPlainText;
using testing::TestServer;
using Json = nlohmann::ordered_json;

// Handlers that ran with a decoded record: a refused body must leave this untouched.
std::atomic<int> handled{0};

// Lets a handler that is a plain lambda return a ready answer as an awaitable. The response is
// taken by value so that it lives in the coroutine frame until it is awaited.
boost::asio::awaitable<HttpResponse> respond(HttpResponse response) {
    co_return response;
}

// A stand-in handler for `path` that decodes `Record` and answers it as `to_json` shows it.
template <typename Record, typename ToJson>
void add_decoding(HandlerSet& handlers, std::string_view path, ToJson to_json) {
    // The body is decoded while the handler is being called, before the awaitable is returned. The
    // inner lambda runs only for a decoded record, so the counter stays put when json_record
    // fails; to_json is copied into it because it may be called after this function has returned.
    handlers.add(path,
                 [to_json](const HandlerContext&, const HttpRequest& request, const PathParams&) {
                     return testing::answer(json_record(request, Record::json_shape()),
                                            [to_json](const auto& r) {
                                                ++handled;
                                                return to_json(r);
                                            });
                 });
}

// For records whose field values no test looks at: the answer is a fixed object that merely shows
// decoding succeeded.
template <typename Record>
void add_decoding(HandlerSet& handlers, std::string_view path) {
    add_decoding<Record>(handlers, path, [](const Record&) { return Json{{"decoded", true}}; });
}

// Registers one route for each record type. Json is nlohmann's ordered_json, so members are
// printed in the order written here and the tests can compare whole bodies as text.
testing::ServerOptions body_server() {
    testing::ServerOptions options;
    auto& handlers = options.handlers;
    add_decoding<SendChatRequest>(handlers, "/community/send", [](const auto& r) {
        return Json{{"username", r.username},
                    {"sender_address", r.sender_address},
                    {"text", r.text},
                    {"signature", r.signature}};
    });
    add_decoding<RegisterModelRequest>(handlers, "/ai/model/register");
    // Echoing amount_sat shows that the largest 64-bit value survives decoding and printing
    // without being rounded.
    add_decoding<RequestInferenceRequest>(handlers, "/ai/inference/request", [](const auto& r) {
        return Json{{"provider", r.provider}, {"amount_sat", r.amount_sat}};
    });
    add_decoding<CompleteInferenceRequest>(handlers, "/ai/inference/complete");
    add_decoding<CancelInferenceRequest>(handlers, "/ai/inference/cancel",
                                         [](const auto& r) { return Json{{"job_id", r.job_id}}; });
    handlers.add("/ai/reputation/:model_hash/rate",
                 [](const HandlerContext&, const HttpRequest& request, const PathParams& params) {
                     // The path parameter is checked before the body is decoded, so a bad one is
                     // answered first.
                     auto model = path_text(params, "model_hash");
                     if (!model) {
                         return respond(model.error());
                     }
                     return testing::answer(json_record(request, RateModelRequest::json_shape()),
                                            [model = *model](const auto& r) {
                                                ++handled;
                                                return Json{{"model_hash", model},
                                                            {"rating", r.rating},
                                                            {"rater_address", r.rater_address}};
                                            });
                 });
    // Decodes first, then finds its service absent, as the endpoints do.
    handlers.add("/ai/stake", [](const HandlerContext& context, const HttpRequest& request,
                                 const PathParams&) {
        // Decoding comes before the service check, so a bad body gets its own 4xx answer even on a
        // server with no network service. Swapping the two steps would turn that answer into 503.
        auto record = json_record(request, AddStakeRequest::json_shape());
        if (!record) {
            return respond(record.error());
        }
        ++handled;
        // body_server sets up no services, so a body that decodes always ends here with 503.
        if (!context.network) {
            return respond(HttpResponse::json(503, R"({"error":"service not initialised"})"));
        }
        return respond(HttpResponse::json(200, "{}"));
    });
    add_decoding<SubmitComputeJobRequest>(handlers, "/ai/compute/job/submit");
    add_decoding<SubmitResultRequest>(handlers, "/ai/compute/worker/result");
    add_decoding<RegisterWorkerRequest>(handlers, "/ai/compute/worker/register");
    add_decoding<RegisterVerifierRequest>(handlers, "/ai/compute/verifier/register");
    add_decoding<FileChallengeRequest>(handlers, "/ai/compute/dispute/file");
    add_decoding<ResolvDisputeRequest>(handlers, "/ai/compute/dispute/resolve");
    return options;
}

// This prefix goes with status 400, for text that is not valid JSON; kDeserialize goes with 422,
// for valid JSON of the wrong shape or type.
constexpr std::string_view kParse = "Failed to parse the request body as JSON: ";
constexpr std::string_view kDeserialize =
    "Failed to deserialize the JSON body into the target type: ";

std::string parse_fault(std::string_view message) {
    return std::string(kParse) + std::string(message);
}

std::string data_fault(std::string_view message) {
    return std::string(kDeserialize) + std::string(message);
}

// Each case fixes the exact message, including the path of the member at fault and the column
// where decoding stopped. A record may come as an object or as an array of its fields in declared
// order. Too few elements is a 422, but one too many is a 400, reported as trailing characters at
// the extra element.
TEST(RequestBody, BodiesAreDecodedOrRefusedByTheHttpLayer) {
    TestServer server(body_server());
    const std::string inference = "/ai/inference/request";
    // This text is 55 characters long and `"amount_sat": ` adds 14, so the value starts at column
    // 70 and the reported column is its last character: `-1` ends at 71, `1.0` at 72 and the
    // twenty digits of 18446744073709551616 at 89. That number is one above the 64-bit maximum, so
    // it is read as floating point and refused by type. 1.0 and 1e3 are refused as well, whole
    // though they are, while 1e400 does not fit a double and counts as a parse error.
    const std::string inference_head = R"({"model_hash": "m", "requester": "r", "provider": "p", )";
    // rater_address may be left out, in an object or as the missing second element of `[4]`, and
    // is then empty; an explicit null is refused. The rating must fit 8 bits: 255 passes, 256 does
    // not.
    const std::string rate = "/ai/reputation/abc/rate";
    // Member names are case-sensitive, so `JOB_ID` is an unknown member and job_id is reported
    // missing at the closing brace. A known member given twice is refused at the end of its second
    // name, column 24, whereas unknown ones may repeat. Text after the closing brace of the record
    // is ignored.
    const std::string cancel = "/ai/inference/cancel";
    const struct {
        std::string target;
        std::string body;
        unsigned status;
        std::string answer;  // JSON for 200, plain text otherwise
    } cases[] = {
        {inference, inference_head + R"("amount_sat": 18446744073709551615})", 200,
         R"({"provider":"p","amount_sat":18446744073709551615})"},
        {inference, R"(["m", "r", "p", 7])", 200, R"({"provider":"p","amount_sat":7})"},
        {inference, inference_head + R"("amount_sat": 18446744073709551616})", 422,
         data_fault("amount_sat: invalid type: floating point `1.8446744073709552e19`, expected "
                    "u64 at line 1 column 89")},
        {inference, inference_head + R"("amount_sat": -1})", 422,
         data_fault("amount_sat: invalid value: integer `-1`, expected u64 at line 1 column 71")},
        {inference, inference_head + R"("amount_sat": 1.0})", 422,
         data_fault("amount_sat: invalid type: floating point `1.0`, expected u64 at line 1 "
                    "column 72")},
        {inference, inference_head + R"("amount_sat": 1e3})", 422,
         data_fault("amount_sat: invalid type: floating point `1000.0`, expected u64 at line 1 "
                    "column 72")},
        {inference, inference_head + R"("amount_sat": 1e400})", 400,
         parse_fault("amount_sat: number out of range at line 1 column 74")},
        {inference, inference_head + R"("amount_sat": "5"})", 422,
         data_fault("amount_sat: invalid type: string \"5\", expected u64 at line 1 column 72")},
        {inference, R"(["m", "r", "p"])", 422,
         data_fault("invalid length 3, expected struct RequestInferenceRequest with 4 elements "
                    "at line 1 column 15")},
        {inference, R"(["m", "r", "p", 7, 8])", 400,
         parse_fault("trailing characters at line 1 column 20")},
        {inference, R"(["m", "r", "p", 7,])", 400,
         parse_fault("trailing comma at line 1 column 19")},
        {inference, R"(["m", "r", 5, 7])", 422,
         data_fault("[2]: invalid type: integer `5`, expected a string at line 1 column 12")},
        {inference, "", 400, parse_fault("EOF while parsing a value at line 1 column 0")},
        {inference, "null", 422,
         data_fault("invalid type: null, expected struct RequestInferenceRequest at line 1 "
                    "column 4")},
        {inference, "5", 422,
         data_fault("invalid type: integer `5`, expected struct RequestInferenceRequest at line "
                    "1 column 1")},
        {inference, R"("x")", 422,
         data_fault("invalid type: string \"x\", expected struct RequestInferenceRequest at "
                    "line 1 column 3")},
        {inference, "{\"model_hash\": \"\xff\"}", 400,
         parse_fault("model_hash: invalid unicode code point at line 1 column 17")},
        {inference, R"({"other": {"deep": [1, {"x": tru}]}})", 400,
         parse_fault("other: expected ident at line 1 column 33")},
        {rate, R"({"rating": 4})", 200, R"({"model_hash":"abc","rating":4,"rater_address":""})"},
        {rate, "[4]", 200, R"({"model_hash":"abc","rating":4,"rater_address":""})"},
        {rate, R"({"rating": 255, "rater_address": "a"})", 200,
         R"({"model_hash":"abc","rating":255,"rater_address":"a"})"},
        {rate, R"({"rating": 256})", 422,
         data_fault("rating: invalid value: integer `256`, expected u8 at line 1 column 14")},
        {rate, R"({"rating": 4, "rater_address": null})", 422,
         data_fault("rater_address: invalid type: null, expected a string at line 1 column 35")},
        {rate, "[]", 422,
         data_fault("invalid length 0, expected struct RateModelRequest with 2 elements at line "
                    "1 column 2")},
        {"/community/send", "{}", 422, data_fault("missing field `username` at line 1 column 2")},
        {"/community/send", R"({"text": "", "signature": "", "x": [{}], "x": 1,
          "sender_address": "", "username": ""})",
         200, R"({"username":"","sender_address":"","text":"","signature":""})"},
        {cancel, R"({"job_id": "a", "job_id": "a"})", 422,
         data_fault("duplicate field `job_id` at line 1 column 24")},
        {cancel, R"({"JOB_ID": "a"})", 422,
         data_fault("missing field `job_id` at line 1 column 15")},
        {cancel, R"({"job_id": "j"} and then anything {)", 200, R"({"job_id":"j"})"},
        {cancel, R"({"job_id": "j",})", 400, parse_fault("trailing comma at line 1 column 16")},
    };
    HttpClient client(server.port());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + c.body);
        // Compared again after a refusal, where the count must not have moved. That a handler ran
        // on success is already shown by the body it built.
        const int before = handled;
        auto reply = client.request("POST", c.target, kJsonContent, c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.answer);
        if (c.status == 200) {
            EXPECT_EQ(reply.content_type, "application/json");
        } else {
            EXPECT_EQ(reply.content_type, kPlainText);
            EXPECT_EQ(handled, before);
        }
    }
}

// A bare `true` fits no record, so each route must name its own struct in the message. Column 4 is
// the end of `true`, column 2 the end of `[]`.
TEST(RequestBody, EveryRecordIsNamedInItsMessages) {
    TestServer server(body_server());
    const struct {
        std::string target;
        std::string name;
        // Counts the declared fields, including optional ones: the message for RateModelRequest
        // says 2 although one element is enough. A count of 1 must read `element`, not `elements`.
        int fields;
    } records[] = {
        {"/community/send", "SendChatRequest", 4},
        {"/ai/model/register", "RegisterModelRequest", 5},
        {"/ai/inference/request", "RequestInferenceRequest", 4},
        {"/ai/inference/complete", "CompleteInferenceRequest", 2},
        {"/ai/inference/cancel", "CancelInferenceRequest", 1},
        {"/ai/reputation/m/rate", "RateModelRequest", 2},
        {"/ai/stake", "AddStakeRequest", 2},
        {"/ai/compute/job/submit", "SubmitComputeJobRequest", 7},
        {"/ai/compute/worker/result", "SubmitResultRequest", 7},
        {"/ai/compute/worker/register", "RegisterWorkerRequest", 2},
        {"/ai/compute/verifier/register", "RegisterVerifierRequest", 2},
        {"/ai/compute/dispute/file", "FileChallengeRequest", 5},
        {"/ai/compute/dispute/resolve", "ResolvDisputeRequest", 2},
    };
    HttpClient client(server.port());
    for (const auto& r : records) {
        SCOPED_TRACE(r.target);
        auto reply = client.request("POST", r.target, kJsonContent, "true");
        EXPECT_EQ(reply.status, 422u);
        EXPECT_EQ(reply.body, data_fault("invalid type: boolean `true`, expected struct " + r.name +
                                         " at line 1 column 4"));
        // Too short whatever the kinds: the rating record takes one element.
        reply = client.request("POST", r.target, kJsonContent, "[]");
        EXPECT_EQ(reply.status, 422u);
        EXPECT_EQ(reply.body, data_fault("invalid length 0, expected struct " + r.name + " with " +
                                         std::to_string(r.fields) + " element" +
                                         (r.fields == 1 ? "" : "s") + " at line 1 column 2"));
    }
}

// The last two cases separate the checks. Both bodies are 1,000,001 bytes, one over the limit, but
// text/plain gives 415 and only the JSON type gets as far as 413. Among the types, case and
// parameters are ignored and a `+json` suffix is accepted, though something must stand before the
// plus sign.
TEST(RequestBody, TheMediaTypeIsJudgedBeforeTheBodyAndItsLength) {
    TestServer server(body_server());
    const std::string valid = R"({"job_id": "j"})";
    const struct {
        testing::Headers headers;
        std::string body;
        unsigned status;
    } cases[] = {
        {{{"Content-Type", "application/vnd.talyx+json; charset=utf-8"}}, valid, 200},
        {{{"Content-Type", "Application/JSON ; charset=utf-8"}}, valid, 200},
        {{{"Content-Type", "application/+json"}}, valid, 415},
        {{{"Content-Type", "text/json"}}, valid, 415},
        {{}, valid, 415},
        {{{"Content-Type", "text/plain"}}, std::string(1'000'001, ' '), 415},
        {kJsonContent, std::string(1'000'001, ' '), 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers.empty() ? "none" : c.headers.front().second);
        // A new connection for each case keeps the next one independent of how the server leaves a
        // connection whose body it refused.
        HttpClient client(server.port());
        auto reply = client.request("POST", "/ai/inference/cancel", c.headers, c.body);
        EXPECT_EQ(reply.status, c.status);
    }
}

// AddStakeRequest needs both fields. The first body lacks amount_sat, noticed at the closing brace
// in column 17; the second is complete, so only the absent service is left to report.
TEST(RequestBody, ARefusedBodyIsAnsweredEvenWhenTheServiceIsAbsent) {
    TestServer server(body_server());
    HttpClient client(server.port());
    auto refused = client.request("POST", "/ai/stake", kJsonContent, R"({"provider": "p"})");
    EXPECT_EQ(refused.status, 422u);
    EXPECT_EQ(refused.body, data_fault("missing field `amount_sat` at line 1 column 17"));
    auto decoded =
        client.request("POST", "/ai/stake", kJsonContent, R"({"provider": "p", "amount_sat": 1})");
    EXPECT_EQ(decoded.status, 503u);
}

// Skipping an unknown member must not use a stack frame for each level: recursion almost half a
// million levels deep would overflow a usual thread stack.
TEST(RequestBody, AMegabyteOfNestingInAnUnknownMemberDecodes) {
    TestServer server(body_server());
    HttpClient client(server.port());
    constexpr std::size_t kDepth = 499'980;
    auto body =
        R"({"job_id": "j", "x": )" + std::string(kDepth, '[') + std::string(kDepth, ']') + "}";
    // The brackets take 999,960 bytes and the rest 22, so the body is 999,982 bytes long. Over the
    // limit it would get 413 and the nesting would never be decoded.
    ASSERT_LE(body.size(), 1'000'000u);
    auto reply = client.request("POST", "/ai/inference/cancel", kJsonContent, body);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, R"({"job_id":"j"})");
}

}  // namespace
}  // namespace talyx::rpc
