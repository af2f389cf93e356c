#include <array>
#include <atomic>
#include <poll.h>
#include <thread>

#include <boost/beast/http/read.hpp>
#include <gtest/gtest.h>

#include <talyx/runtime/async/sleep.hpp>
#include <talyx/testing/guard_time.hpp>

#include "http_test_support.hpp"
#include "server/connection_table.hpp"
#include "test_handlers.hpp"

namespace talyx::rpc {
namespace {

using testing::HttpClient;
using testing::TestServer;
namespace http = testing::http;

testing::ServerOptions short_limits() {
    auto options = testing::echo_server();
    options.limits.header_timeout = std::chrono::milliseconds(300);
    options.limits.body_timeout = std::chrono::milliseconds(300);
    options.limits.idle_timeout = std::chrono::milliseconds(600);
    options.limits.max_connections = 3;
    return options;
}

TEST(ConnectionLimits, AHeaderSentByteByByteIsCutAtTheTimeOut) {
    TestServer server(short_limits());
    HttpClient client(server.port());
    const std::string request =
        "GET /best_height HTTP/1.1\r\nHost: localhost\r\nX-Pad: " + std::string(200, 'a') +
        "\r\n\r\n";
    boost::system::error_code error;
    std::size_t sent = 0;
    for (; sent < request.size() && !error; ++sent) {
        boost::asio::write(client.socket(), boost::asio::buffer(&request[sent], 1), error);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Two seconds of trickling: the server gave up long before the header was whole.
    EXPECT_TRUE(error || client.closed_by_server());
}

TEST(ConnectionLimits, AQuietKeptAliveConnectionIsClosed) {
    TestServer server(short_limits());
    HttpClient client(server.port());
    EXPECT_EQ(client.request("GET", "/best_height").status, 200u);
    EXPECT_TRUE(client.closed_by_server());
}

TEST(ConnectionLimits, AHeaderOverEightKibibytesIsRefused) {
    TestServer server(short_limits());
    HttpClient fits(server.port());
    EXPECT_EQ(fits.request("GET", "/best_height", {{"X-Pad", std::string(7 * 1024, 'a')}}).status,
              200u);
    HttpClient client(server.port());
    auto reply = client.request("GET", "/best_height", {{"X-Pad", std::string(9 * 1024, 'a')}});
    EXPECT_EQ(reply.status, 431u);
    EXPECT_FALSE(reply.keep_alive);
    EXPECT_TRUE(client.closed_by_server());
}

// Idle connections from one address fill only its own share: the next one from it is reset at
// once, while another address is still answered and the admitted ones are still served.
TEST(ConnectionLimits, OneAddressPastItsCapLeavesRoomForOthers) {
    auto options = short_limits();
    options.limits.header_timeout = std::chrono::seconds(10);
    options.limits.max_connections = 10;
    options.limits.max_per_loopback_address = 3;
    TestServer server(std::move(options));
    std::vector<std::unique_ptr<HttpClient>> held;
    for (int i = 0; i < 8; ++i) {
        held.push_back(std::make_unique<HttpClient>(server.port()));
    }
    for (std::size_t i = 3; i < held.size(); ++i) {
        EXPECT_TRUE(held[i]->closed_by_server()) << i;
    }
    HttpClient other(server.port(), {.source = "127.0.0.2"});
    EXPECT_EQ(other.request("GET", "/best_height").status, 200u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(held[i]->request("GET", "/best_height").status, 200u) << i;
    }
}

// With every place taken by kept-alive connections that wait for their next request, a newcomer
// is served in the place of one of them; the others keep theirs.
TEST(ConnectionLimits, AFullServerReclaimsAWaitingConnection) {
    auto options = short_limits();
    options.limits.header_timeout = std::chrono::seconds(10);
    options.limits.idle_timeout = std::chrono::seconds(10);
    TestServer server(std::move(options));
    std::vector<std::unique_ptr<HttpClient>> open;
    for (int i = 0; i < 3; ++i) {
        open.push_back(std::make_unique<HttpClient>(server.port()));
        EXPECT_EQ(open.back()->request("GET", "/best_height").status, 200u);
    }
    HttpClient newcomer(server.port());
    EXPECT_EQ(newcomer.request("GET", "/best_height").status, 200u);
    int served = 0;
    for (auto& client : open) {
        served += client->try_request("GET", "/best_height").has_value() ? 1 : 0;
    }
    EXPECT_EQ(served, 2);
}

// Clients from four addresses stop in the middle of their requests, in the head or in a body
// shorter than announced, until they fill the server: newcomers are still answered, each in the
// place of one of them, and the stalled requests that kept their places can still be finished.
TEST(ConnectionLimits, StalledRequestsGiveWayToNewcomers) {
    constexpr int kStalled = 16;
    constexpr int kNewcomers = 6;
    auto options = short_limits();
    options.limits.header_timeout = talyx::testing::kGuard;
    options.limits.body_timeout = talyx::testing::kGuard;
    options.limits.idle_timeout = talyx::testing::kGuard;
    options.limits.max_connections = kStalled;
    TestServer server(std::move(options));
    struct Stalled {
        std::unique_ptr<HttpClient> client;
        std::string rest;
    };
    std::vector<Stalled> stalled;
    for (int i = 0; i < kStalled; ++i) {
        const bool in_body = i % 2 == 1;
        const std::string sent =
            in_body ? "POST /submit_transaction HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      "Content-Type: application/json\r\nContent-Length: 7\r\n\r\n{\"a\":"
                    : "GET /best_height HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        stalled.push_back(
            {std::make_unique<HttpClient>(
                 server.port(), testing::Dial{.source = "127.0.0." + std::to_string(2 + i % 4)}),
             in_body ? "1}" : "\r\n"});
        boost::asio::write(stalled.back().client->socket(), boost::asio::buffer(sent));
    }
    // Time for the server to take in what was sent: one that has not yet is merely quiet, which
    // would make the newcomers' way easier, not harder.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    std::vector<std::unique_ptr<HttpClient>> newcomers;
    for (int i = 0; i < kNewcomers; ++i) {
        newcomers.push_back(std::make_unique<HttpClient>(server.port()));
        const auto reply = newcomers.back()->try_request("GET", "/best_height");
        ASSERT_TRUE(reply) << i;
        EXPECT_EQ(reply->status, 200u) << i;
    }
    int finished = 0;
    for (auto& [client, rest] : stalled) {
        try {
            boost::asio::write(client->socket(), boost::asio::buffer(rest));
            finished += client->read_reply().status == 200 ? 1 : 0;
        } catch (const boost::system::system_error&) {
        }
    }
    EXPECT_EQ(finished, kStalled - kNewcomers);
}

// A client that asks for a large answer and reads none of it is reset once the server's sends
// have stalled for the send time-out, which drops what was queued for it.
TEST(ConnectionLimits, AClientThatStopsReadingIsCutOnceSendsStall) {
    constexpr std::size_t kAnswerBytes = 8 << 20;
    auto options = short_limits();
    options.limits.send_timeout = std::chrono::milliseconds(200);
    options.handlers.add("/blocks/recent",
                         [](const HandlerContext&, const HttpRequest&,
                            const PathParams&) -> boost::asio::awaitable<HttpResponse> {
                             co_return HttpResponse::json(200, std::string(kAnswerBytes, ' '));
                         });
    TestServer server(std::move(options));
    HttpClient client(server.port(), {.receive_buffer = 4096});
    http::request<http::string_body> get(http::verb::get, "/blocks/recent", 11);
    get.set(http::field::host, "127.0.0.1");
    http::write(client.socket(), get);

    // Any state change at all: a hang-up or an error (the events asked for are none).
    pollfd watched{client.socket().native_handle(), 0, 0};
    ASSERT_EQ(::poll(&watched, 1, 10'000), 1);
    EXPECT_NE(watched.revents & (POLLHUP | POLLERR), 0);
    std::size_t received = 0;
    boost::system::error_code error;
    std::array<char, 65536> chunk;
    while (!error) {
        received += client.socket().read_some(boost::asio::buffer(chunk), error);
    }
    EXPECT_LT(received, kAnswerBytes);
}

testing::ServerOptions large_answers(std::size_t bytes) {
    auto options = short_limits();
    options.limits.header_timeout = talyx::testing::kGuard;
    options.limits.idle_timeout = talyx::testing::kGuard;
    options.limits.send_timeout = talyx::testing::kGuard;
    options.handlers.add("/blocks/recent",
                         [bytes](const HandlerContext&, const HttpRequest&,
                                 const PathParams&) -> boost::asio::awaitable<HttpResponse> {
                             co_return HttpResponse::json(200, std::string(bytes, ' '));
                         });
    return options;
}

// Asks for the large answer and waits until its first bytes are there, reading none of them.
void begin_large_answer(HttpClient& client) {
    http::request<http::string_body> get(http::verb::get, "/blocks/recent", 11);
    get.set(http::field::host, "127.0.0.1");
    http::write(client.socket(), get);
    pollfd watched{client.socket().native_handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&watched, 1, 10'000), 1);
}

// Reads to the end of the connection: the bytes that came, and whether a reset ended them.
std::pair<std::size_t, bool> read_to_end(HttpClient& client) {
    std::size_t received = 0;
    boost::system::error_code error;
    std::array<char, 65536> chunk;
    while (!error) {
        received += client.socket().read_some(boost::asio::buffer(chunk), error);
    }
    return {received, error == boost::asio::error::connection_reset};
}

// A client that takes none of its answer holds its place only by what it takes: a newcomer to a
// full server is served in its place, and the answer left unsent is dropped with a reset.
TEST(ConnectionLimits, AReaderThatTakesNothingGivesWayToANewcomer) {
    constexpr std::size_t kAnswerBytes = 8 << 20;
    auto options = large_answers(kAnswerBytes);
    options.limits.max_connections = 1;
    TestServer server(std::move(options));
    HttpClient reader(server.port(), {.receive_buffer = 4096});
    begin_large_answer(reader);
    HttpClient newcomer(server.port());
    const auto reply = newcomer.try_request("GET", "/best_height");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200u);
    const auto [received, reset] = read_to_end(reader);
    EXPECT_LT(received, kAnswerBytes);
    EXPECT_TRUE(reset);
}

// Answers that would hold more than their budget close the connection whose client has taken
// least lately; the newest answer is sent whole.
TEST(ConnectionLimits, AnswersPastTheirBudgetCloseTheStalledReader) {
    constexpr std::size_t kAnswerBytes = 4 << 20;
    auto options = large_answers(kAnswerBytes);
    options.limits.max_answer_bytes_held = kAnswerBytes * 3 / 2;
    TestServer server(std::move(options));
    HttpClient stalled(server.port(), {.receive_buffer = 4096});
    begin_large_answer(stalled);
    HttpClient reader(server.port());
    EXPECT_EQ(reader.request("GET", "/blocks/recent").body.size(), kAnswerBytes);
    const auto [received, reset] = read_to_end(stalled);
    EXPECT_LT(received, kAnswerBytes);
    EXPECT_TRUE(reset);
}

// Reads an answer at about 1.6 MB/s, 16 KiB every 10 ms: its body's size, or what came of it
// before the connection ended.
std::size_t read_steadily(HttpClient& client) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    boost::beast::flat_buffer buffer;
    boost::system::error_code error;
    while (!parser.is_done() && !error) {
        buffer.commit(client.socket().read_some(buffer.prepare(16 * 1024), error));
        while (!error && buffer.size() > 0 && !parser.is_done()) {
            const auto used = parser.put(buffer.data(), error);
            buffer.consume(used);
            if (error == http::error::need_more) {
                error = {};
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return parser.get().body().size();
}

// While a client reads a large answer steadily, a second request for one that would pass the
// budget waits its turn instead of cutting the reader, and a small request is answered meanwhile.
TEST(ConnectionLimits, ASteadyReaderKeepsItsAnswerWhileALargeRequestWaitsItsTurn) {
    constexpr std::size_t kAnswerBytes = 2 << 20;
    auto options = large_answers(kAnswerBytes);
    options.limits.max_answer_bytes_held = kAnswerBytes * 3 / 2;
    TestServer server(std::move(options));
    HttpClient reader(server.port());
    begin_large_answer(reader);
    std::size_t read = 0;
    std::jthread reading([&] { read = read_steadily(reader); });
    HttpClient second(server.port());
    http::request<http::string_body> get(http::verb::get, "/blocks/recent", 11);
    get.set(http::field::host, "127.0.0.1");
    http::write(second.socket(), get);
    HttpClient small(server.port());
    EXPECT_EQ(small.request("GET", "/best_height").status, 200u);
    EXPECT_EQ(second.read_reply().body.size(), kAnswerBytes);
    reading.join();
    EXPECT_EQ(read, kAnswerBytes);
}

// The handlers of a route with large answers run one at a time once the route's answers are
// known to fill the budget, instead of building their answers side by side.
TEST(ConnectionLimits, LargeAnswersAreBuiltInTurn) {
    constexpr std::size_t kAnswerBytes = 2 << 20;
    auto options = large_answers(kAnswerBytes);
    options.limits.max_answer_bytes_held = kAnswerBytes * 3 / 2;
    options.limits.max_connections = 8;
    auto building = std::make_shared<std::atomic<int>>(0);
    auto most = std::make_shared<std::atomic<int>>(0);
    options.handlers.add(
        "/ai/models/recent",
        [building, most](const HandlerContext&, const HttpRequest&,
                         const PathParams&) -> boost::asio::awaitable<HttpResponse> {
            const int now = ++*building;
            int seen = most->load();
            while (now > seen && !most->compare_exchange_weak(seen, now)) {
            }
            co_await runtime::async::sleep_for(std::chrono::milliseconds(50));
            --*building;
            co_return HttpResponse::json(200, std::string(kAnswerBytes, ' '));
        });
    TestServer server(std::move(options));
    {
        HttpClient first(server.port());
        ASSERT_EQ(first.request("GET", "/ai/models/recent").body.size(), kAnswerBytes);
    }
    std::vector<std::jthread> clients;
    std::atomic<int> whole = 0;
    for (int i = 0; i < 4; ++i) {
        clients.emplace_back([&] {
            HttpClient client(server.port());
            whole += client.request("GET", "/ai/models/recent").body.size() == kAnswerBytes ? 1 : 0;
        });
    }
    clients.clear();
    EXPECT_EQ(whole.load(), 4);
    EXPECT_EQ(most->load(), 1);
}

// A request whose client leaves while it waits its turn is not handled when the turn comes: its
// large answer would be built for nobody.
TEST(ConnectionLimits, ARequestWhoseClientLeftWhileWaitingIsNotHandled) {
    constexpr std::size_t kAnswerBytes = 2 << 20;
    auto options = large_answers(kAnswerBytes);
    options.limits.max_answer_bytes_held = kAnswerBytes * 3 / 2;
    auto handled = std::make_shared<std::atomic<int>>(0);
    options.handlers.add("/ai/models/ranked",
                         [handled](const HandlerContext&, const HttpRequest&,
                                   const PathParams&) -> boost::asio::awaitable<HttpResponse> {
                             ++*handled;
                             co_return HttpResponse::json(200, std::string(kAnswerBytes, ' '));
                         });
    TestServer server(std::move(options));
    // It takes nothing, and so gives way after half a second.
    HttpClient stalled(server.port(), {.receive_buffer = 4096});
    begin_large_answer(stalled);
    {
        HttpClient gone(server.port());
        http::request<http::string_body> get(http::verb::get, "/ai/models/ranked", 11);
        get.set(http::field::host, "127.0.0.1");
        http::write(gone.socket(), get);
    }
    HttpClient next(server.port());
    EXPECT_EQ(next.request("GET", "/ai/models/ranked").body.size(), kAnswerBytes);
    EXPECT_EQ(handled->load(), 1);
}

// A slow reader whose connection the server ends with input still unread gets every answer sent
// to it whole, and then the end of the stream rather than a reset: a body the route does not read,
// requests after a close, and the body of a refused upload are read and dropped, not left for the
// kernel to answer with a reset.
TEST(ConnectionLimits, AClosingConnectionDeliversItsLastAnswerDespiteUnreadInput) {
    constexpr std::size_t kAnswerBytes = 512 * 1024;
    const std::string large = "GET /blocks/recent HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const struct {
        const char* name;
        std::string sent;
        std::vector<unsigned> statuses;
    } cases[] = {
        {"a body the route does not read",
         large + "Content-Length: 50000\r\n\r\n" + std::string(50'000, 'b'),
         {200}},
        {"requests after a close",
         large + "Connection: close\r\n\r\n" +
             "GET /best_height HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         {200}},
        {"requests after an HTTP/1.0 request",
         "GET /blocks/recent HTTP/1.0\r\n\r\nGET /best_height HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         {200}},
        {"an upload refused as too large",
         large + "\r\n" +
             "POST /submit_transaction HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
             "application/json\r\nContent-Length: 2000000\r\n\r\n" +
             std::string(100'000, 'x'),
         {200, 413}},
    };
    auto options = large_answers(kAnswerBytes);
    TestServer server(std::move(options));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client(server.port(), {.receive_buffer = 4096});
        boost::asio::write(client.socket(), boost::asio::buffer(c.sent));
        std::string received;
        boost::system::error_code error;
        std::array<char, 4096> chunk;
        while (!error) {
            const auto read = client.socket().read_some(boost::asio::buffer(chunk), error);
            received.append(chunk.data(), read);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(error, boost::asio::error::eof);
        boost::beast::flat_buffer pending;
        boost::asio::buffer_copy(pending.prepare(received.size()), boost::asio::buffer(received));
        pending.commit(received.size());
        std::vector<unsigned> statuses;
        while (pending.size() > 0) {
            http::response_parser<http::string_body> parser;
            parser.body_limit(boost::none);
            boost::system::error_code parse_error;
            while (!parser.is_done() && !parse_error) {
                const auto used = parser.put(pending.data(), parse_error);
                pending.consume(used);
                if (used == 0 && !parse_error) {
                    parse_error = http::error::need_more;
                }
            }
            if (parse_error) {
                ADD_FAILURE() << "an answer was cut: " << parse_error.message();
                break;
            }
            statuses.push_back(parser.get().result_int());
            if (statuses.back() == 200) {
                EXPECT_EQ(parser.get().body().size(), kAnswerBytes);
            }
        }
        EXPECT_EQ(statuses, c.statuses);
    }
}

// A body that arrives steadily keeps its place while a burst of newcomers, each stopping in its
// head, takes the only other place by turns and would otherwise take the upload's too.
TEST(ConnectionLimits, ASteadyUploadOutlastsABurstOfUnfinishedHeads) {
    constexpr std::size_t kChunk = 16 * 1024;
    auto options = short_limits();
    options.limits.header_timeout = talyx::testing::kGuard;
    options.limits.body_timeout = talyx::testing::kGuard;
    options.limits.idle_timeout = talyx::testing::kGuard;
    options.limits.max_connections = 2;
    TestServer server(std::move(options));
    const std::string body = "{\"a\":\"" + std::string(16 * kChunk, 'x') + "\"}";
    const std::string head =
        "POST /submit_transaction HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
        "application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n";
    HttpClient uploader(server.port());
    boost::asio::write(uploader.socket(), boost::asio::buffer(head + body.substr(0, 2 * kChunk)));
    // Time for the server to take in the first bytes: until then the upload is merely begun.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::unique_ptr<HttpClient>> newcomers;
    // The newcomers come before each piece: once the body is whole, its answer is judged by what
    // is taken of it, and is taken at once.
    for (std::size_t sent = 2 * kChunk; sent < body.size(); sent += kChunk) {
        for (int i = 0; i < 2; ++i) {
            newcomers.push_back(std::make_unique<HttpClient>(server.port()));
            boost::system::error_code ignored;
            boost::asio::write(
                newcomers.back()->socket(),
                boost::asio::buffer(std::string_view("GET /best_height HTTP/1.1\r\n")), ignored);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        boost::asio::write(uploader.socket(), boost::asio::buffer(body.substr(sent, kChunk)));
    }
    EXPECT_EQ(uploader.read_reply().status, 200u);
}

TEST(ConnectionTable, BoundsEachAddressWithMoreRoomForLoopback) {
    ConnectionLimits limits;
    limits.max_connections = 100;
    limits.max_per_address = 2;
    limits.max_per_loopback_address = 3;
    auto table = ConnectionTable::create(limits);
    const struct {
        const char* address;
        std::size_t admitted;
    } cases[] = {
        {"10.0.0.1", 2},    {"::ffff:10.0.0.1", 0},  // the same client through a "[::]" listener
        {"2001:db8::1", 2}, {"127.0.0.2", 3},       {"::1", 3},
    };
    std::vector<ConnectionSlot> held;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        std::size_t admitted = 0;
        for (int i = 0; i < 5; ++i) {
            if (auto slot = table->admit(boost::asio::ip::make_address(c.address))) {
                held.push_back(std::move(*slot));
                ++admitted;
            }
        }
        EXPECT_EQ(admitted, c.admitted);
    }
    // A place given back is free again.
    held.erase(held.begin());
    EXPECT_TRUE(table->admit(boost::asio::ip::make_address("::ffff:10.0.0.1")));
}

TEST(ConnectionTable, AFullTableReclaimsTheLongestWaitingAndNeverOneHandled) {
    ConnectionLimits limits;
    limits.max_connections = 3;
    auto table = ConnectionTable::create(limits);
    auto client = [](int n) {
        return boost::asio::ip::make_address("10.0.0." + std::to_string(n));
    };
    auto a = table->admit(client(1)).value();
    auto b = table->admit(client(2)).value();
    auto c = table->admit(client(3)).value();
    // a is answered and then waits again, so that b has waited longest.
    ASSERT_TRUE(a.handling());
    a.waiting();
    ASSERT_TRUE(c.handling());
    auto d = table->admit(client(4));
    ASSERT_TRUE(d);
    EXPECT_FALSE(b.handling());
    EXPECT_EQ(table->held_by(client(2)), 0u);
    EXPECT_EQ(table->plain_connections(), 3u);
    // Then a; c is handled throughout.
    EXPECT_TRUE(table->admit(client(5)));
    EXPECT_FALSE(a.handling());
    EXPECT_TRUE(c.handling());

    // With every request being handled, a newcomer is refused.
    auto e = table->admit(client(6)).value();
    ASSERT_TRUE(d->handling() && e.handling());
    EXPECT_FALSE(table->admit(client(7)));
    // A stream leaves the plain count, but not its address's.
    e.streaming();
    EXPECT_EQ(table->plain_connections(), 2u);
    EXPECT_EQ(table->held_by(client(6)), 1u);
    EXPECT_TRUE(table->admit(client(7)));
}

// Connections still receiving a request are reclaimed like quiet ones, by their last arrival of
// bytes: one that trickles keeps its place over one that stopped earlier.
TEST(ConnectionTable, AStalledRequestIsReclaimedByItsLastProgress) {
    ConnectionLimits limits;
    limits.max_connections = 3;
    auto table = ConnectionTable::create(limits);
    auto client = [](int n) {
        return boost::asio::ip::make_address("10.0.0." + std::to_string(n));
    };
    std::vector<ConnectionSlot> newcomers;
    auto admit_newcomer = [&](int n) {
        auto slot = table->admit(client(n));
        if (slot) {
            newcomers.push_back(std::move(*slot));
        }
        return slot.has_value();
    };
    auto a = table->admit(client(1)).value();
    auto b = table->admit(client(2)).value();
    auto c = table->admit(client(3)).value();
    // Each began a request, and a received more of it last.
    ASSERT_TRUE(b.reading() && a.reading() && c.reading() && a.reading());
    ASSERT_TRUE(admit_newcomer(4));
    EXPECT_FALSE(b.reading());
    EXPECT_FALSE(b.handling());
    EXPECT_EQ(table->held_by(client(2)), 0u);
    ASSERT_TRUE(admit_newcomer(5));
    EXPECT_FALSE(c.reading());
    // The first newcomer has sent nothing since it came, while a still trickles.
    ASSERT_TRUE(a.reading());
    ASSERT_TRUE(admit_newcomer(6));
    EXPECT_FALSE(newcomers[0].reading());
    EXPECT_EQ(table->plain_connections(), 3u);

    // A whole request keeps its place until it is answered; then it waits and may be taken.
    ASSERT_TRUE(a.handling() && newcomers[1].reading() && newcomers[1].handling());
    ASSERT_TRUE(newcomers[2].handling());
    EXPECT_FALSE(admit_newcomer(7));
    a.waiting();
    EXPECT_TRUE(admit_newcomer(7));
    EXPECT_FALSE(a.handling());
    EXPECT_TRUE(newcomers[1].handling() && newcomers[2].handling());
}

// A connection that becomes an event stream while its request arrives is never reclaimed.
TEST(ConnectionTable, AStreamBegunWhileReadingIsNeverReclaimed) {
    ConnectionLimits limits;
    limits.max_connections = 2;
    auto table = ConnectionTable::create(limits);
    const auto client = boost::asio::ip::make_address("10.0.0.1");
    auto stream = table->admit(client).value();
    ASSERT_TRUE(stream.reading());
    stream.streaming();
    auto quiet = table->admit(client).value();
    auto newcomer = table->admit(client).value();
    auto last = table->admit(client);
    ASSERT_TRUE(last);
    EXPECT_FALSE(quiet.reading());
    EXPECT_TRUE(newcomer.reading());
    EXPECT_EQ(table->plain_connections(), 2u);
    EXPECT_EQ(table->held_by(client), 3u);
    // The stream still counts against its address, and gives its place back at its end.
    stream = std::move(*last);
    EXPECT_EQ(table->held_by(client), 2u);
}

}  // namespace
}  // namespace talyx::rpc
