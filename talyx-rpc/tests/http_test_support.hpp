#pragma once

// A server on 127.0.0.1 port 0 served by its own threads, and a blocking keep-alive client.

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <talyx/runtime/async/task.hpp>

#include "server/http_listener.hpp"
#include "test_handlers.hpp"

namespace talyx::rpc::testing {

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

struct ServerOptions {
    HandlerSet handlers;
    std::optional<std::string> token;
    ConnectionLimits limits;
    std::size_t max_clients = RateLimiter::kMaxClients;
    // Listen on "[::]" instead of 127.0.0.1.
    bool dual_stack = false;
    HandlerContext services;
};

inline ServerOptions echo_server(std::optional<std::string> token = std::nullopt) {
    ServerOptions options;
    options.handlers = echo_handlers();
    options.token = std::move(token);
    return options;
}

// Clients appear from `peer` when it is set (an address no test dials), else from their socket.
class TestServer {
  public:
    explicit TestServer(ServerOptions options)
        : limiter_(
              std::make_shared<RateLimiter>([this] { return now.load(); }, options.max_clients)) {
        auto pipeline = std::make_shared<const RequestPipeline>(
            Router(options.handlers), limiter_,
            options.token ? std::optional<std::string_view>(*options.token) : std::nullopt,
            options.services);
        node::network::SocketAddress bind;
        if (options.dual_stack) {
            bind.ip = node::network::Ipv6{};
        } else {
            bind.ip = node::network::Ipv4{{127, 0, 0, 1}};
        }
        auto acceptor = listen_on(io_.get_executor(), bind);
        EXPECT_TRUE(acceptor) << acceptor.error().message();
        port_ = acceptor->local_endpoint().port();
        auto peer_of = [this](const tcp::socket& socket) {
            std::lock_guard held(peer_mutex_);
            return peer_ ? tcp::endpoint(*peer_, 40000) : socket_peer(socket);
        };
        task_.emplace(runtime::async::spawn(
            io_.get_executor(), [](auto served) -> boost::asio::awaitable<void> {
                (void)co_await std::move(served);
            }(serve_http(std::move(*acceptor), pipeline, options.limits, peer_of))));
        for (int i = 0; i < 2; ++i) {
            threads_.emplace_back([this] { io_.run(); });
        }
    }

    ~TestServer() {
        task_->abort();
        // The connection tasks end at their next step once the serving task has stopped them.
        while (!task_->is_finished()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        io_.stop();
        threads_.clear();
    }

    std::uint16_t port() const { return port_; }
    RateLimiter& limiter() { return *limiter_; }

    void serve_clients_as(const std::string& address) {
        std::lock_guard held(peer_mutex_);
        peer_ = boost::asio::ip::make_address(address);
    }

    // The rate limit's wall clock, in UNIX seconds.
    std::atomic<std::uint64_t> now{1'700'000'000};

  private:
    boost::asio::io_context io_;
    std::shared_ptr<RateLimiter> limiter_;
    std::uint16_t port_ = 0;
    std::mutex peer_mutex_;
    std::optional<boost::asio::ip::address> peer_;
    std::optional<runtime::async::TaskHandle<void>> task_;
    std::vector<std::jthread> threads_;
};

struct Reply {
    unsigned status = 0;
    std::string content_type;
    std::string body;
    std::map<std::string, std::string> headers;  // lower-case names
    bool keep_alive = false;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
inline const Headers kJsonContent{{"Content-Type", "application/json"}};

// The body of an error answer.
inline std::string error_body(std::string_view text) {
    return nlohmann::json{{"error", text}}.dump();
}

// How a client's socket is set up before it connects.
struct Dial {
    // The loopback address the client connects from.
    std::string source = "127.0.0.1";
    // A small window, so that a client that stops reading soon fills the server's buffer.
    std::optional<int> receive_buffer{};
};

// One connection to 127.0.0.1, kept alive between requests. Requests name 127.0.0.1:<port> as
// their host unless the headers give a "Host" (an empty value sends none).
class HttpClient {
  public:
    explicit HttpClient(std::uint16_t port, const Dial& dial = {}) : socket_(io_), port_(port) {
        socket_.open(tcp::v4());
        if (dial.receive_buffer) {
            socket_.set_option(boost::asio::socket_base::receive_buffer_size(*dial.receive_buffer));
        }
        socket_.bind(tcp::endpoint(boost::asio::ip::make_address(dial.source), 0));
        socket_.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    }

    Reply request(const std::string& method, const std::string& target, Headers headers = {},
                  std::string body = {}) {
        http::request<http::string_body> message(http::string_to_verb(method), target, 11);
        bool host_given = false;
        for (auto& [name, value] : headers) {
            if (name == "Host") {
                host_given = true;
                if (value.empty()) {
                    continue;
                }
            }
            message.insert(name, value);
        }
        if (!host_given) {
            message.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
        }
        message.body() = std::move(body);
        message.prepare_payload();
        // A server may answer a refused body and close before it has read all of it: the
        // write then fails, and the answer is still there to read.
        boost::system::error_code unsent;
        http::write(socket_, message, unsent);
        return read_reply();
    }

    // The reply, or nothing when the connection ends first.
    std::optional<Reply> try_request(const std::string& method, const std::string& target) {
        try {
            return request(method, target);
        } catch (const boost::system::system_error&) {
            return std::nullopt;
        }
    }

    Reply read_reply() {
        http::response_parser<http::string_body> parser;
        parser.body_limit(boost::none);
        http::read(socket_, buffer_, parser);
        auto response = parser.release();
        Reply reply;
        reply.status = response.result_int();
        reply.body = response.body();
        reply.keep_alive = response.keep_alive();
        for (const auto& field : response) {
            std::string name(field.name_string());
            for (auto& c : name) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            reply.headers.emplace(name, std::string(field.value()));
        }
        if (auto found = reply.headers.find("content-type"); found != reply.headers.end()) {
            reply.content_type = found->second;
        }
        return reply;
    }

    // True once the server has closed the connection (reads end).
    bool closed_by_server() {
        boost::system::error_code error;
        char byte = 0;
        socket_.read_some(boost::asio::buffer(&byte, 1), error);
        return error == boost::asio::error::eof || error == boost::asio::error::connection_reset;
    }

    tcp::socket& socket() { return socket_; }

  private:
    boost::asio::io_context io_;
    tcp::socket socket_;
    std::uint16_t port_;
    boost::beast::flat_buffer buffer_;
};

}  // namespace talyx::rpc::testing
