#include "ws/session.hpp"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <talyx/runtime/async/timeout.hpp>

namespace talyx::rpc::ws {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using boost::asio::awaitable;
using WebSocket = websocket::stream<beast::tcp_stream>;
using Duration = std::chrono::steady_clock::duration;

constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

// Client messages are read in pieces this large and dropped, whatever their length.
constexpr std::size_t kDiscardChunk = 4096;

awaitable<beast::error_code> accept(WebSocket& socket,
                                    const http::request<http::empty_body>& upgrade) {
    auto [error] = co_await socket.async_accept(upgrade, kTuple);
    co_return error;
}

awaitable<beast::error_code> send_text(WebSocket& socket, std::shared_ptr<const std::string> text) {
    auto [error, written] = co_await socket.async_write(boost::asio::buffer(*text), kTuple);
    co_return error;
}

awaitable<beast::error_code> close_lagged(WebSocket& socket) {
    auto [error] = co_await socket.async_close(
        websocket::close_reason(websocket::close_code::policy_error, "lagged"), kTuple);
    co_return error;
}

// Whether the operation finished in time and without an error.
awaitable<bool> within(awaitable<beast::error_code> operation, Duration limit) {
    auto ended = co_await runtime::async::with_timeout(std::move(operation), limit);
    co_return ended && !*ended;
}

// Returns when the stream has to end.
awaitable<void> forward_events(WebSocket& socket, EventReceiver& events, Duration send_timeout) {
    while (true) {
        auto event = co_await events.recv();
        if (!event) {
            // A stream that fell behind is told why it ends; a closed channel ends it silently.
            if (event.error().is<runtime::async::async_error::Lagged>()) {
                (void)co_await within(close_lagged(socket), send_timeout);
            }
            co_return;
        }
        if (!co_await within(send_text(socket, std::move(event->text)), send_timeout)) {
            co_return;
        }
    }
}

// Clients send no commands: text, bytes, pings and pongs are dropped (pings are answered by the
// WebSocket layer). Returns once the client closes or the connection fails.
awaitable<void> drain_client(WebSocket& socket) {
    std::array<char, kDiscardChunk> scratch;
    while (true) {
        auto [error, read] = co_await socket.async_read_some(boost::asio::buffer(scratch), kTuple);
        if (error) {
            co_return;
        }
    }
}

}  // namespace

bool is_upgrade(const http::request<http::empty_body>& head) {
    return websocket::is_upgrade(head);
}

awaitable<void> ws_session(beast::tcp_stream stream, http::request<http::empty_body> upgrade,
                           std::vector<HttpHeader> headers, [[maybe_unused]] WsAdmission admission,
                           std::shared_ptr<const EventStreams> streams) {
    // The HTTP layer's deadline would cut a quiet stream; each send has its own instead.
    stream.expires_never();
    // Events are small messages that should leave at once, not wait for the previous one's
    // acknowledgement.
    beast::error_code ignored;
    stream.socket().set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    WebSocket socket(std::move(stream));
    socket.set_option(websocket::stream_base::decorator(
        [headers = std::move(headers)](websocket::response_type& response) {
            for (const auto& header : headers) {
                response.insert(header.name, header.value);
            }
        }));
    // Subscribed before the 101 goes out, so that a client that has its answer receives every
    // event published after it.
    auto events = streams->events.subscribe();
    if (!co_await within(accept(socket, upgrade), streams->send_timeout)) {
        co_return;
    }
    socket.text(true);
    using boost::asio::experimental::awaitable_operators::operator||;
    (void)co_await (forward_events(socket, events, streams->send_timeout) || drain_client(socket));
}

}  // namespace talyx::rpc::ws
