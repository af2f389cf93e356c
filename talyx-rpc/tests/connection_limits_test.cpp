#include <array>
#include <poll.h>
#include <thread>

#include <gtest/gtest.h>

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

TEST(ConnectionTable, AFullTableReclaimsTheLongestWaitingAndNeverOneServing) {
    ConnectionLimits limits;
    limits.max_connections = 3;
    auto table = ConnectionTable::create(limits);
    auto client = [](int n) {
        return boost::asio::ip::make_address("10.0.0." + std::to_string(n));
    };
    auto a = table->admit(client(1)).value();
    auto b = table->admit(client(2)).value();
    auto c = table->admit(client(3)).value();
    // a serves and then waits again, so that b has waited longest.
    ASSERT_TRUE(a.serving());
    a.waiting();
    ASSERT_TRUE(c.serving());
    auto d = table->admit(client(4));
    ASSERT_TRUE(d);
    EXPECT_FALSE(b.serving());
    EXPECT_EQ(table->held_by(client(2)), 0u);
    EXPECT_EQ(table->plain_connections(), 3u);
    // Then a; c serves throughout.
    EXPECT_TRUE(table->admit(client(5)));
    EXPECT_FALSE(a.serving());
    EXPECT_TRUE(c.serving());

    // With every place serving, a newcomer is refused.
    auto e = table->admit(client(6)).value();
    ASSERT_TRUE(d->serving() && e.serving());
    EXPECT_FALSE(table->admit(client(7)));
    // A stream leaves the plain count, but not its address's.
    e.streaming();
    EXPECT_EQ(table->plain_connections(), 2u);
    EXPECT_EQ(table->held_by(client(6)), 1u);
    EXPECT_TRUE(table->admit(client(7)));
}

}  // namespace
}  // namespace talyx::rpc
