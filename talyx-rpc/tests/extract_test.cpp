/*
 * Checks which status, content type and body each kind of request or error must produce. The first
 * test drives a table of requests through the echo server, whose answers repeat the values taken
 * from the path, query or body. Two more tests cover the body size limit and an internal error
 * sent over a connection. The last one turns `ApiError` values into responses directly, with no
 * server.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http_test_support.hpp"
#include "test_handlers.hpp"

namespace talyx::rpc {
namespace {

using testing::HttpClient;
using testing::kPlainText;
using testing::TestServer;
namespace http = testing::http;

constexpr std::string_view kJson = "application/json";

TEST(Extract, TheHttpLayerTakesRequestsApartOrAnswersItself) {
    TestServer server(testing::echo_server());
    const testing::Headers json{{"Content-Type", "application/json"}};
    // Several numbers sit on the edge of a type: 4294967296 is 2^32, one past a `u32`, and
    // 18446744073709551615 is the largest 64-bit value, so one more is refused. In a query `%2B5`
    // decodes to `+5`, which parses as 5, while a bare `+` stands for a space and fails as an
    // invalid digit. Fields a route does not know are ignored whatever they hold, but repeating a
    // known one is an error.
    const struct {
        std::string method;
        std::string target;
        testing::Headers headers;
        std::string body;
        unsigned status;
        std::string_view content_type;
        std::string answer;
    } cases[] = {
        {"GET", "/block/height/12", {}, "", 200, kJson, R"({"height":12})"},
        {"GET",
         "/block/height/abc",
         {},
         "",
         400,
         kPlainText,
         "Cannot parse `height` with value `abc` to a `u32`"},
        {"GET",
         "/block/height/4294967296",
         {},
         "",
         400,
         kPlainText,
         "Cannot parse `height` with value `4294967296` to a `u32`"},
        {"GET", "/block/AbC%20d", {}, "", 200, kJson, R"({"hash":"AbC d"})"},
        {"GET",
         "/block/%FF",
         {},
         "",
         400,
         kPlainText,
         "Invalid URL: Cannot parse `hash` as UTF-8 text"},
        {"GET", "/mempool?limit=%2B5", {}, "", 200, kJson, R"({"limit":5,"offset":null})"},
        {"GET",
         "/mempool?limit=+5",
         {},
         "",
         400,
         kPlainText,
         "Failed to deserialize query string: limit: invalid digit found in string"},
        {"GET",
         "/mempool?limit=",
         {},
         "",
         400,
         kPlainText,
         "Failed to deserialize query string: limit: cannot parse integer from empty string"},
        {"GET",
         "/mempool?offset=-1",
         {},
         "",
         400,
         kPlainText,
         "Failed to deserialize query string: offset: invalid digit found in string"},
        {"GET",
         "/mempool?limit=18446744073709551616",
         {},
         "",
         400,
         kPlainText,
         "Failed to deserialize query string: limit: number too large to fit in target type"},
        {"GET",
         "/mempool?limit=18446744073709551615&offset=0",
         {},
         "",
         200,
         kJson,
         R"({"limit":18446744073709551615,"offset":0})"},
        {"GET",
         "/mempool?limit=1&limit=2",
         {},
         "",
         400,
         kPlainText,
         "Failed to deserialize query string: duplicate field `limit`"},
        {"GET", "/mempool?sort=fee&page=x", {}, "", 200, kJson, R"({"limit":null,"offset":null})"},
        {"GET", "/community/messages?offset=x&limit=3", {}, "", 200, kJson, R"({"limit":3})"},
        {"POST", "/submit_transaction", json, "{}", 200, kJson, R"({"body":"{}"})"},
        {"POST",
         "/submit_transaction",
         {{"Content-Type", "Application/JSON; charset=utf-8"}},
         "[]",
         200,
         kJson,
         R"({"body":"[]"})"},
        {"POST",
         "/submit_transaction",
         {{"Content-Type", "text/plain"}},
         "{}",
         415,
         kPlainText,
         "Expected request with `Content-Type: application/json`"},
        {"POST",
         "/submit_transaction",
         {},
         "{}",
         415,
         kPlainText,
         "Expected request with `Content-Type: application/json`"},
        {"POST", "/submit_transaction", json, std::string(1'000'000, ' '), 200, kJson,
         nlohmann::json{{"body", std::string(1'000'000, ' ')}}.dump()},
        {"GET", "/nowhere", {}, "", 404, "", ""},
        {"GET", "/best_height/", {}, "", 404, "", ""},
        {"GET", "/status", {}, "", 404, "", ""},  // in the table, but without a handler
        {"POST", "/best_height", json, "{}", 405, "", ""},
        {"GET", "/submit_transaction", {}, "", 405, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        // Each case opens its own connection, so one that ends with its reply cannot disturb the
        // next case.
        HttpClient client(server.port());
        auto reply = client.request(c.method, c.target, c.headers, c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.content_type, c.content_type);
        EXPECT_EQ(reply.body, c.answer);
        // A body that no route read would be taken for the next request: the connection ends.
        EXPECT_EQ(reply.keep_alive, c.status != 405 || c.body.empty());
    }
}

// One byte more than the 1,000,000 accepted in the table above must give 413. `prepare_payload`
// announces 1000001 in Content-Length, while a chunked body announces no total, so its excess
// shows only as the chunks are read.
TEST(Extract, ABodyPastTheLimitIsRefusedAndEndsTheConnection) {
    TestServer server(testing::echo_server());
    for (bool chunked : {false, true}) {
        HttpClient client(server.port());
        http::request<http::string_body> message(http::verb::post, "/submit_transaction", 11);
        message.set(http::field::host, "localhost");
        message.set(http::field::content_type, "application/json");
        message.body() = std::string(1'000'001, ' ');
        if (chunked) {
            message.chunked(true);
        } else {
            message.prepare_payload();
        }
        // The server may answer and close before taking the whole body, which can make the write
        // fail. Passing an error code keeps that from throwing, and the reply is read either way.
        boost::system::error_code ignored;
        http::write(client.socket(), message, ignored);
        auto reply = client.read_reply();
        EXPECT_EQ(reply.status, 413u);
        EXPECT_EQ(reply.content_type, kPlainText);
        EXPECT_EQ(reply.body, "Failed to buffer the request body: length limit exceeded");
        EXPECT_FALSE(reply.keep_alive);
    }
}

// The message holds quotes, a line break and a backslash, which must all be escaped inside a JSON
// string. Comparing the parsed value checks that the text survives, without fixing how the escapes
// are spelled.
TEST(Extract, AnInternalErrorIsJsonWhateverItsMessageHolds) {
    TestServer server(testing::echo_server());
    HttpClient client(server.port());
    auto reply = client.request("GET", "/tip");
    EXPECT_EQ(reply.status, 500u);
    EXPECT_EQ(reply.content_type, kJson);
    auto parsed = nlohmann::json::parse(reply.body);
    EXPECT_EQ(parsed, (nlohmann::json{{"error", "say \"hi\"\nthen \\ leave"}}));
}

// `Invalid` shares 400 with `BadRequest`, and `NoData` shares 404 with `NotFound`; `LocalhostOnly`
// carries no message and has a fixed text. The byte 0xff cannot occur in UTF-8, so it must come
// out as the replacement character U+FFFD, the bytes ef bf bd.
TEST(ApiError, EachVariantAnswersWithItsStatus) {
    const struct {
        ApiError error;
        unsigned status;
        std::string body;
    } cases[] = {
        {api_error::BadRequest{"Invalid hex encoding"}, 400, R"({"error":"Invalid hex encoding"})"},
        {api_error::NotFound{"height 9"}, 404, R"({"error":"height 9"})"},
        {api_error::Invalid{"refused"}, 400, R"({"error":"refused"})"},
        {api_error::Internal{"model registry not initialised"}, 500,
         R"({"error":"model registry not initialised"})"},
        {api_error::NoData{"No best block"}, 404, R"({"error":"No best block"})"},
        {api_error::LocalhostOnly{}, 403, R"({"error":"Forbidden: localhost only"})"},
        {api_error::Invalid{"bad \xff byte"}, 400, "{\"error\":\"bad \xef\xbf\xbd byte\"}"},
    };
    for (const auto& c : cases) {
        auto response = c.error.into_response();
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.content_type, kJson);
        EXPECT_EQ(response.body, c.body);
    }
}

}  // namespace
}  // namespace talyx::rpc
