/*
 * Sends real HTTP requests through the server's layers and checks which layer answers: the origin
 * filter, the rate limiter, the bearer token check or the guard of the write routes. Loopback
 * peers are not counted by the limiter, so tests that need a limit pose as another host with
 * serve_clients_as or name a client in a proxy header. Time moves through server.now, and bans
 * last beyond one request, so the order of requests within a test matters. Most expectations rest
 * on a quota of ten requests a second, the eleventh being refused.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "http_test_support.hpp"
#include "pipeline/cors.hpp"
#include "test_handlers.hpp"
#include "ws/handler.hpp"
#include "ws/limiter.hpp"
#include "ws/streams.hpp"

namespace talyx::rpc {
namespace {

using testing::HttpClient;
using testing::TestServer;

constexpr const char* kOutsider = "203.0.113.7";

using boost::asio::ip::make_address;

// The origin is compared as exact text: http scheme, one of the three loopback names, then nothing
// or a colon with digits. That is why an upper-case host, an empty port, port `80a` and names that
// merely begin with a loopback name are all refused.
TEST(Cors, OnlyPagesFromThisMachineOverHttpMayRead) {
    const struct {
        std::string_view origin;
        bool allowed;
    } cases[] = {
        {"http://localhost", true},
        {"http://localhost:3000", true},
        {"http://127.0.0.1:8080", true},
        {"http://[::1]", true},
        {"http://[::1]:5173", true},
        {"null", false},
        {"https://localhost", false},
        {"http://localhost.attacker.example", false},
        {"http://localhost:", false},
        {"http://localhost:80a", false},
        {"http://127.0.0.1.nip.io", false},
        {"http://LOCALHOST", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cors_origin_allowed(c.origin), c.allowed) << c.origin;
    }
}

// The requests carry no token and come from another host, yet get 200, so the filter must answer
// before both the limiter and the token check.
TEST(Pipeline, APreflightIsAnsweredByTheFilterAndNotCounted) {
    TestServer server(testing::echo_server("secret"));
    server.serve_clients_as(kOutsider);
    HttpClient client(server.port());
    for (int i = 0; i < 20; ++i) {
        auto reply = client.request(
            "OPTIONS", "/submit_transaction",
            {{"Origin", "http://localhost:3000"}, {"Access-Control-Request-Method", "POST"}});
        ASSERT_EQ(reply.status, 200u);
        EXPECT_EQ(reply.body, "");
        EXPECT_EQ(reply.headers["access-control-allow-origin"], "http://localhost:3000");
        EXPECT_EQ(reply.headers["access-control-allow-methods"], "*");
        EXPECT_EQ(reply.headers["access-control-allow-headers"], "*");
    }
    // Still a full second's quota after twenty preflights.
    for (int i = 0; i < 10; ++i) {
        // Ten is the whole quota for one second. Had even one preflight been counted, the tenth of
        // these would get 429 instead of 200.
        EXPECT_EQ(
            client.request("GET", "/best_height", {{"Authorization", "Bearer secret"}}).status,
            200u);
    }
}

// Error answers need the header too, or a page could not read why it was refused. The test
// collects a 401, a 403 and a 429, each made by a different layer.
TEST(Pipeline, EveryAnswerNamesAnAllowedOriginWhicheverLayerGaveIt) {
    const auto origin_of = [](testing::Reply reply) {
        return reply.headers["access-control-allow-origin"];
    };
    const testing::Headers page{{"Origin", "http://127.0.0.1:8080"}};
    {
        TestServer server(testing::echo_server("secret"));
        HttpClient client(server.port());
        auto refused = client.request("GET", "/best_height", page);
        EXPECT_EQ(refused.status, 401u);
        EXPECT_EQ(origin_of(refused), "http://127.0.0.1:8080");
        // Looking up a header that is absent yields an empty string here, so this expects no
        // allowed origin to be named for `null`.
        EXPECT_EQ(origin_of(client.request("GET", "/best_height", {{"Origin", "null"}})), "");
    }
    TestServer server(testing::echo_server());
    server.serve_clients_as(kOutsider);
    HttpClient client(server.port());
    // The refused request is counted as well: this 403 plus the nine reads below make ten, so the
    // next read is the eleventh and gets 429.
    auto forbidden = client.request("GET", "/balance/x", page);
    EXPECT_EQ(forbidden.status, 403u);
    EXPECT_EQ(origin_of(forbidden), "http://127.0.0.1:8080");
    for (int i = 0; i < 9; ++i) {
        client.request("GET", "/best_height", page);
    }
    auto limited = client.request("GET", "/best_height", page);
    EXPECT_EQ(limited.status, 429u);
    EXPECT_EQ(origin_of(limited), "http://127.0.0.1:8080");
}

// These clients are on loopback, which shows that being local is no substitute for the token. A
// header that does not have the form `Bearer <value>` gets the `required` message, and a
// well-formed one with the wrong value gets `invalid`. Both scheme and token are case-sensitive,
// the separator must be a space, and `secrets` fails although it starts with the right token.
TEST(Pipeline, TheTokenIsNeededByEveryClientOnEveryRoute) {
    TestServer server(testing::echo_server("secret"));
    const std::string required =
        R"({"error":"unauthorized: Authorization: Bearer <token> header required"})";
    const std::string invalid = R"({"error":"unauthorized: invalid token"})";
    const struct {
        testing::Headers headers;
        unsigned status;
        std::string body;
    } cases[] = {
        {{}, 401, required},
        {{{"Authorization", "bearer secret"}}, 401, required},
        {{{"Authorization", "Bearer"}}, 401, required},
        {{{"Authorization", "Basic c2VjcmV0"}}, 401, required},
        {{{"Authorization", "Bearer\tsecret"}}, 401, required},
        {{{"Authorization", "Bearer secrets"}}, 401, invalid},
        {{{"Authorization", "Bearer "}}, 401, required},  // trailing blanks are not the value
        {{{"Authorization", "Bearer Secret"}}, 401, invalid},
        {{{"Authorization", "Bearer secret"}}, 200, R"({"height":7})"},
    };
    HttpClient client(server.port());
    for (const auto& c : cases) {
        auto reply = client.request("GET", "/best_height", c.headers);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        if (c.status == 401) {
            EXPECT_EQ(reply.content_type, "application/json");
        }
    }
    // With a token, write routes serve any client that presents it.
    server.serve_clients_as(kOutsider);
    HttpClient outsider(server.port());
    // Neither the foreign peer address nor the foreign Host name matters once a token is
    // configured and presented; without a token, either one would give 403.
    auto reply = outsider.request("POST", "/submit_transaction",
                                  {{"Authorization", "Bearer secret"},
                                   {"Content-Type", "application/json"},
                                   {"Host", "node.example"}},
                                  "{}");
    EXPECT_EQ(reply.status, 200u);
}

TEST(Pipeline, WriteRoutesWithoutATokenServeOnlyThisMachineByName) {
    TestServer server(testing::echo_server());
    const std::string port = std::to_string(server.port());
    const struct {
        std::string host;  // empty: no Host header
        unsigned status;
    } cases[] = {
        {"127.0.0.1:" + port, 200},  {"localhost:" + port, 200}, {"LocalHost", 200},
        {"[::1]:" + port, 200},      {"attacker.example", 403},  {"attacker.example:" + port, 403},
        {"localhost.attacker", 403}, {"127.0.0.1:80:80", 403},   {"", 403},
    };
    HttpClient client(server.port());
    for (const auto& c : cases) {
        auto reply = client.request("GET", "/balance/x", {{"Host", c.host}});
        EXPECT_EQ(reply.status, c.status) << c.host;
        if (c.status == 403) {
            EXPECT_EQ(reply.body, "");
        }
    }
    // Read routes serve any host name.
    EXPECT_EQ(client.request("GET", "/best_height", {{"Host", "attacker.example"}}).status, 200u);
    // Another host's client is refused even when it names this machine.
    server.serve_clients_as(kOutsider);
    HttpClient outsider(server.port());
    // The proxy headers claim loopback, but the guard goes by the socket address, which is the
    // outsider's.
    EXPECT_EQ(outsider
                  .request("GET", "/balance/x",
                           {{"Host", "localhost"},
                            {"X-Real-IP", "127.0.0.1"},
                            {"X-Forwarded-For", "127.0.0.1"}})
                  .status,
              403u);
    EXPECT_EQ(outsider.request("GET", "/best_height").status, 200u);
}

TEST(Pipeline, AnIpv4ClientOfADualStackListenerIsLoopback) {
    auto options = testing::echo_server();
    options.dual_stack = true;
    TestServer server(std::move(options));
    HttpClient client(server.port());
    EXPECT_EQ(client.request("GET", "/balance/x").status, 200u);
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(client.request("GET", "/best_height").status, 200u);
    }
    EXPECT_EQ(server.limiter().size(), 0u);
}

// The limiter runs ahead of the token check, so guesses at the token are limited too, and a
// correct token does not get a client past a used-up quota.
TEST(Pipeline, TheRateLimitCountsTheSocketPeerBeforeTheToken) {
    TestServer server(testing::echo_server("secret"));
    server.serve_clients_as(kOutsider);
    HttpClient client(server.port());
    // Wrong tokens use the quota; proxy headers name no other client.
    for (int i = 0; i < 10; ++i) {
        auto reply = client.request(
            "GET", "/best_height",
            {{"Authorization", "Bearer wrong"}, {"X-Real-IP", "198.51.100." + std::to_string(i)}});
        ASSERT_EQ(reply.status, 401u);
    }
    auto limited = client.request("GET", "/best_height", {{"Authorization", "Bearer secret"}});
    EXPECT_EQ(limited.status, 429u);
    EXPECT_EQ(limited.body, R"x({"error":"Rate limit exceeded (per second)"})x");
    // One second later the per-second window is fresh, so a 429 now can only come from the ban
    // that the eleventh request set off.
    server.now += 1;
    auto banned = client.request("GET", "/best_height", {{"Authorization", "Bearer secret"}});
    EXPECT_EQ(banned.status, 429u);
    EXPECT_EQ(banned.body, R"({"error":"IP is temporarily banned due to rate limit violation"})");
    // Ten different X-Real-IP values were sent, but one entry exists: headers from a peer that is
    // not loopback do not create clients.
    EXPECT_EQ(server.limiter().size(), 1u);
}

// A page on any site can make a browser send a bodiless POST (no preflight) or open a
// WebSocket to this machine; only the pages that may read the answers may act.
TEST(Pipeline, WithoutATokenNoPageOfAnotherSiteWritesOrOpensTheEventStream) {
    // Shared with the handlers, which may run on another thread than the test, hence the atomic.
    // It shows whether a handler ran at all, which the status alone would not prove.
    auto runs = std::make_shared<std::atomic<int>>(0);
    auto options = testing::echo_server();
    for (auto path : {"/talyx/enable", "/ai/compute/job/:job_id/finalize"}) {
        // The coroutine reaches `runs` through the closure, so the stored handler must outlive
        // each call it starts.
        options.handlers.add(path,
                             [runs](const HandlerContext&, const HttpRequest&,
                                    const PathParams&) -> boost::asio::awaitable<HttpResponse> {
                                 ++*runs;
                                 co_return HttpResponse::json(200, "{}");
                             });
    }
    ws::add_ws_handler(options.handlers);
    const auto streams = ws::make_event_streams();
    options.services.event_streams = streams;
    TestServer server(std::move(options));
    const testing::Headers upgrade{{"Connection", "Upgrade"},
                                   {"Upgrade", "websocket"},
                                   {"Sec-WebSocket-Version", "13"},
                                   {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
    const struct {
        std::optional<std::string> origin;
        bool served;
    } cases[] = {
        {"http://evil.example", false},  {"null", false},
        {"https://localhost", false},    {"http://localhost.evil.example", false},
        {"http://localhost:3000", true}, {"http://127.0.0.1", true},
        {"http://[::1]:5173", true},     {std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin.value_or("no Origin"));
        testing::Headers page;
        if (c.origin) {
            page.emplace_back("Origin", *c.origin);
        }
        HttpClient client(server.port());
        for (auto path : {"/talyx/enable", "/ai/compute/job/7/finalize"}) {
            const int before = runs->load();
            auto reply = client.request("POST", path, page);
            EXPECT_EQ(reply.status, c.served ? 200u : 403u) << path;
            // A refused POST must leave the counter as it was: the 403 has to come before the
            // handler, not after its effect.
            EXPECT_EQ(runs->load(), before + (c.served ? 1 : 0)) << path;
            if (!c.served) {
                EXPECT_EQ(reply.body, "");
            }
        }
        // Reads stay open to every page; the filter decides which may see the answer.
        EXPECT_EQ(client.request("GET", "/best_height", page).status, 200u);

        auto headers = upgrade;
        headers.insert(headers.end(), page.begin(), page.end());
        {
            // The upgrade gets its own client because the connection stops carrying plain HTTP
            // after a 101. The inner block keeps that client alive while the limiter's total is
            // read, then closes the connection.
            HttpClient stream(server.port());
            auto reply = stream.request("GET", "/ws", headers);
            EXPECT_EQ(reply.status, c.served ? 101u : 403u);
            EXPECT_EQ(streams->limiter->total(), c.served ? 1u : 0u);
        }
        // The stream ends once its client has gone; the next case starts with none.
        for (int i = 0; i < 10'000 && streams->limiter->total() != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(streams->limiter->total(), 0u);
    }
    // A second Origin header cannot hide a foreign one behind a local one.
    HttpClient client(server.port());
    // The first value alone would be served, so a check that read only one Origin header would let
    // this request through.
    EXPECT_EQ(client
                  .request("POST", "/talyx/enable",
                           {{"Origin", "http://localhost"}, {"Origin", "http://evil.example"}})
                  .status,
              403u);
}

// Behind a proxy on this machine every client arrives from loopback; the proxy names it.
TEST(Pipeline, ALocalProxysClientIsCountedByTheAddressItNames) {
    const struct {
        std::string name;
        const char* peer;  // null: the loopback socket
        testing::Headers headers;
        std::optional<std::string> counted;  // none: the loopback peer, never counted
    } cases[] = {
        {"real ip", nullptr, {{"X-Real-IP", "198.51.100.7"}}, "198.51.100.7"},
        {"real ip naming loopback", nullptr, {{"X-Real-IP", "127.0.0.1"}}, "127.0.0.1"},
        {"real ip, blanks", nullptr, {{"X-Real-IP", " 2001:db8::7\t"}}, "2001:db8::7"},
        {"real ip first",
         nullptr,
         {{"X-Real-IP", "198.51.100.7"}, {"X-Forwarded-For", "198.51.100.9"}},
         "198.51.100.7"},
        {"bad real ip, forwarded list",
         nullptr,
         {{"X-Real-IP", "unknown"}, {"X-Forwarded-For", "192.0.2.1, 192.0.2.2,198.51.100.9"}},
         "198.51.100.9"},
        {"forwarded lines",
         nullptr,
         {{"X-Forwarded-For", "192.0.2.1"}, {"X-Forwarded-For", "198.51.100.9"}},
         "198.51.100.9"},
        {"bad real ip", nullptr, {{"X-Real-IP", "198.51.100.7.1"}}, std::nullopt},
        {"zone", nullptr, {{"X-Real-IP", "fe80::1%1"}}, std::nullopt},
        {"proxy's entry empty", nullptr, {{"X-Forwarded-For", "198.51.100.9,"}}, std::nullopt},
        {"proxy's entry bad",
         nullptr,
         {{"X-Forwarded-For", "198.51.100.9, [::1]:80"}},
         std::nullopt},
        {"outsider",
         kOutsider,
         {{"X-Real-IP", "198.51.100.7"}, {"X-Forwarded-For", "198.51.100.9"}},
         kOutsider},
        {"outsider naming loopback", kOutsider, {{"X-Real-IP", "127.0.0.1"}}, kOutsider},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new server, so no quota or ban carries over from the case before.
        TestServer server(testing::echo_server());
        if (c.peer != nullptr) {
            server.serve_clients_as(c.peer);
        }
        HttpClient client(server.port());
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(client.request("GET", "/best_height", c.headers).status, 200u);
        }
        auto eleventh = client.request("GET", "/best_height", c.headers);
        // Without a usable name the peer stays loopback: the eleventh request passes and the
        // limiter holds no entry.
        if (!c.counted) {
            EXPECT_EQ(eleventh.status, 200u);
            EXPECT_EQ(server.limiter().size(), 0u);
            continue;
        }
        EXPECT_EQ(eleventh.status, 429u);
        EXPECT_EQ(server.limiter().size(), 1u);
        EXPECT_EQ(server.limiter().check(make_address(*c.counted), ClientSource::forwarded),
                  "IP is temporarily banned due to rate limit violation");
    }
}

// The guard of the write routes trusts the socket, whatever a proxy's client is called.
TEST(Pipeline, AProxysHeadersDoNotDecideTheWriteRoutes) {
    TestServer server(testing::echo_server());
    HttpClient client(server.port());
    // The header names a foreign client, but the socket is loopback, so the route is served. The
    // limiter would count this same request under 198.51.100.7.
    EXPECT_EQ(client.request("GET", "/balance/x", {{"X-Real-IP", "198.51.100.7"}}).status, 200u);
}

}  // namespace
}  // namespace talyx::rpc
