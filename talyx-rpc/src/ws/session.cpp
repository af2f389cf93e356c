#include "ws/session.hpp"

#include <array>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <talyx/runtime/async/timeout.hpp>

#include "server/tcp_socket.hpp"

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

// Tells a client that fell behind why its stream ends. The stream is over, so its admission goes
// back at once, and the close handshake gets its deadline.
awaitable<void> close_lagging(WebSocket& socket, std::optional<WsAdmission>& admitted,
                              boost::asio::steady_timer& closing, Duration send_timeout) {
    admitted.reset();
    closing.expires_after(send_timeout);
    (void)co_await close_lagged(socket);
}

// Returns when the stream has to end: true when the client stopped taking what is sent, so that
// what is still queued for it is to be dropped.
awaitable<bool> forward_events(WebSocket& socket, EventReceiver& events,
                               std::optional<WsAdmission>& admitted,
                               boost::asio::steady_timer& closing, const ConnectionLimits& limits) {
    while (true) {
        auto event = co_await events.recv();
        if (!event) {
            // A stream that fell behind is told why it ends; a closed channel ends it silently.
            if (event.error().is<runtime::async::async_error::Lagged>()) {
                co_await close_lagging(socket, admitted, closing, limits.send_timeout);
            }
            co_return false;
        }
        // A client that has stopped reading is told while the close still fits in the socket's
        // buffer; once the buffer is full, nothing more reaches it.
        if (unsent_bytes(socket.next_layer().socket()).value_or(0) >
            limits.max_stream_backlog_bytes) {
            co_await close_lagging(socket, admitted, closing, limits.send_timeout);
            co_return false;
        }
        if (!co_await within(send_text(socket, std::move(event->text)), limits.send_timeout)) {
            co_return true;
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

// Waits for as long as no deadline is set on `closing`; once the one set passes, the close
// handshake has taken too long and the connection is reset under it, which ends every operation
// still waiting on it.
awaitable<void> close_deadline(WebSocket& socket, boost::asio::steady_timer& closing) {
    while (true) {
        auto [error] = co_await closing.async_wait(kTuple);
        if (!error) {
            reset_connection(socket.next_layer().socket());
            co_return;
        }
        // A deadline set anew cancels the wait, as does the end of the stream.
        const auto state = co_await boost::asio::this_coro::cancellation_state;
        if (state.cancelled() != boost::asio::cancellation_type::none) {
            co_return;
        }
    }
}

}  // namespace

bool is_upgrade(const http::request<http::empty_body>& head) {
    return websocket::is_upgrade(head);
}

awaitable<void> ws_session(beast::tcp_stream stream, http::request<http::empty_body> upgrade,
                           std::vector<HttpHeader> headers, WsAdmission admission,
                           std::shared_ptr<const EventStreams> streams, ConnectionLimits limits) {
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
    // Once the client has asked to close, the stream is over: its admission goes back at once, and
    // the rest of the handshake (the answer, waiting for the client to hang up) gets a deadline.
    std::optional<WsAdmission> admitted(std::move(admission));
    boost::asio::steady_timer closing(co_await boost::asio::this_coro::executor,
                                      boost::asio::steady_timer::time_point::max());
    socket.control_callback([&](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::close) {
            admitted.reset();
            closing.expires_after(limits.send_timeout);
        }
    });
    // Subscribed before the 101 goes out, so that a client that has its answer receives every
    // event published after it.
    auto events = streams->events.subscribe();
    if (!co_await within(accept(socket, upgrade), limits.send_timeout)) {
        co_return;
    }
    socket.text(true);
    using boost::asio::experimental::awaitable_operators::operator||;
    auto ended = co_await (forward_events(socket, events, admitted, closing, limits) ||
                           drain_client(socket) || close_deadline(socket, closing));
    if (ended.index() == 0 && std::get<0>(ended)) {
        reset_connection(socket.next_layer().socket());
    }
}

}  // namespace talyx::rpc::ws
