#include <thread>

#include <gtest/gtest.h>

#include "http_test_support.hpp"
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

TEST(ConnectionLimits, AConnectionPastTheLimitIsClosedAtOnce) {
    auto options = short_limits();
    options.limits.header_timeout = std::chrono::seconds(10);
    options.limits.idle_timeout = std::chrono::seconds(10);
    TestServer server(std::move(options));
    std::vector<std::unique_ptr<HttpClient>> open;
    for (int i = 0; i < 3; ++i) {
        open.push_back(std::make_unique<HttpClient>(server.port()));
        EXPECT_EQ(open.back()->request("GET", "/best_height").status, 200u);
    }
    HttpClient refused(server.port());
    EXPECT_TRUE(refused.closed_by_server());
    // The open ones are still served, and a place freed is taken again.
    EXPECT_EQ(open.front()->request("GET", "/best_height").status, 200u);
    open.pop_back();
    bool served = false;
    for (int attempt = 0; attempt < 100 && !served; ++attempt) {
        HttpClient next(server.port());
        boost::system::error_code error;
        http::request<http::string_body> message(http::verb::get, "/best_height", 11);
        message.set(http::field::host, "localhost");
        http::write(next.socket(), message, error);
        served = !error && !next.closed_by_server();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(served);
}

}  // namespace
}  // namespace talyx::rpc
