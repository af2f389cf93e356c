#include "server/http_connection.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <talyx/rpc/extract.hpp>
#include <talyx/runtime/ascii.hpp>
#include <talyx/runtime/async/timeout.hpp>

#include "server/arrival_reporting_stream.hpp"
#include "server/tcp_socket.hpp"
#include "ws/session.hpp"

namespace talyx::rpc {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using boost::asio::awaitable;
using boost::asio::ip::tcp;

constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);
// A closing connection drops what its client still sends for this long after its last bytes, and
// at most this much: about what a client sends before it sees the answer that ends it. A client
// trickling bytes still lets it go after the whole time.
constexpr std::chrono::seconds kLingerPause{2};
constexpr std::chrono::seconds kLingerTime{30};
constexpr std::size_t kLingerBytes = 4 << 20;

HttpRequest to_request(const http::request<http::empty_body>& head, const tcp::endpoint& peer) {
    HttpRequest request;
    request.method = std::string(head.method_string());
    const std::string_view target = head.target();
    const auto question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) {
        request.query = std::string(target.substr(question + 1));
    }
    for (const auto& field : head) {
        request.headers.push_back(
            {runtime::ascii_lower(field.name_string()), std::string(field.value())});
    }
    request.peer = peer;
    return request;
}

http::response<http::string_body> to_beast(HttpResponse response, unsigned version,
                                           bool keep_alive) {
    http::response<http::string_body> out{static_cast<http::status>(response.status), version};
    if (!response.content_type.empty()) {
        out.set(http::field::content_type, response.content_type);
    }
    for (auto& header : response.headers) {
        out.insert(header.name, header.value);
    }
    out.body() = std::move(response.body);
    out.keep_alive(keep_alive);
    out.prepare_payload();
    return out;
}

// Waits for the first bytes of the next request: a kept-alive connection may stay quiet longer
// than a request may take to arrive.
awaitable<bool> await_request_start(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                    std::chrono::steady_clock::duration patience) {
    if (buffer.size() > 0) {
        co_return true;
    }
    stream.expires_after(patience);
    auto [error, read] = co_await stream.async_read_some(buffer.prepare(4096), kTuple);
    buffer.commit(read);
    co_return !error;
}

awaitable<bool> write_some(beast::tcp_stream& stream,
                           http::serializer<false, http::string_body>& serializer) {
    auto [error, written] = co_await http::async_write_some(stream, serializer, kTuple);
    co_return !error;
}

// Writes what the socket takes at once, without waiting: true when that was the whole answer.
// Most answers fit the socket's buffer, and are then never held while a client reads them.
bool written_at_once(tcp::socket& socket, http::serializer<false, http::string_body>& serializer) {
    beast::error_code error;
    http::write_some(socket, serializer, error);
    return !error && serializer.is_done();
}

// A connection cut while its answer is sent, by a failure or by its task being stopped, drops
// what is queued for its client at once instead of leaving the kernel to deliver it.
class ResetUnlessSent {
  public:
    explicit ResetUnlessSent(tcp::socket& socket) : socket_(socket) {}
    ResetUnlessSent(const ResetUnlessSent&) = delete;
    ResetUnlessSent& operator=(const ResetUnlessSent&) = delete;
    ~ResetUnlessSent() {
        if (!sent_) {
            reset_connection(socket_);
        }
    }
    void sent() { sent_ = true; }

  private:
    tcp::socket& socket_;
    bool sent_ = false;
};

// False when the connection failed or was reset: the client took nothing for `patience`, or its
// place was reclaimed. Each piece has its own deadline, so that a slow client that keeps reading
// gets the whole answer; each piece taken is the connection's progress.
awaitable<bool> write_response(beast::tcp_stream& stream, ConnectionSlot& slot,
                               HttpResponse response, unsigned version, bool keep_alive,
                               std::chrono::steady_clock::duration patience) {
    ResetUnlessSent reset(stream.socket());
    auto message = to_beast(std::move(response), version, keep_alive);
    http::serializer<false, http::string_body> serializer(message);
    if (written_at_once(stream.socket(), serializer)) {
        reset.sent();
        co_return true;
    }
    // The body is held whole until its last byte is taken.
    if (!slot.sending(message.body().capacity())) {
        co_return false;
    }
    stream.expires_never();
    while (!serializer.is_done()) {
        auto written =
            co_await runtime::async::with_timeout(write_some(stream, serializer), patience);
        if (!written || !*written) {
            co_return false;
        }
        if (!serializer.is_done() && !slot.took()) {
            co_return false;
        }
    }
    reset.sent();
    co_return true;
}

// Input left unread at the close would make the kernel answer it with a reset, which drops the end
// of the answer still queued for the client. So the sending side is shut first, and what arrives
// is read and dropped until the client closes, pauses or sends too much; the close that follows
// finds nothing unread.
awaitable<void> linger(beast::tcp_stream& stream) {
    std::array<char, 4096> sink{};
    std::size_t dropped = 0;
    const auto deadline = std::chrono::steady_clock::now() + kLingerTime;
    while (dropped < kLingerBytes) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            co_return;
        }
        stream.expires_at(std::min(now + kLingerPause, deadline));
        auto [error, read] = co_await stream.async_read_some(boost::asio::buffer(sink), kTuple);
        if (error) {
            co_return;
        }
        dropped += read;
    }
}

bool wants_event_stream(const Router::Match& match, const http::request<http::empty_body>& head) {
    return match.route->spec->upgrade == Upgrade::websocket && ws::is_upgrade(head);
}

// An upgrade the pipeline let through still needs a free stream slot; the refusal is answered
// like any other, and takes no slot.
std::variant<HttpResponse, ws::WsAdmission> admit_event_stream(const RequestPipeline& pipeline,
                                                               const tcp::endpoint& peer) {
    const auto& streams = pipeline.services().event_streams;
    if (!streams) {
        return HttpResponse::text(500, "Missing request extension: event streams");
    }
    if (auto admission = streams->limiter->try_acquire(peer.address())) {
        return std::move(*admission);
    }
    return HttpResponse::empty(429);
}

}  // namespace

awaitable<void> serve_http_connection(tcp::socket socket, tcp::endpoint peer,
                                      std::shared_ptr<const RequestPipeline> pipeline,
                                      ConnectionLimits limits, ConnectionSlot slot) {
    beast::tcp_stream stream(std::move(socket));
    // A write that cannot go at once fails instead of blocking the thread: the asynchronous ones
    // wait.
    beast::error_code unusable;
    if (stream.socket().non_blocking(true, unusable); unusable) {
        co_return;
    }
    // Each arrival of a request's bytes puts off its reclaiming: a client trickling them is judged
    // by its last byte.
    ArrivalReportingStream head_stream(stream, [&slot](std::size_t) { slot.reading(); });
    // A body's time-out counts from its last bytes; the next read takes the new deadline.
    ArrivalReportingStream body_stream(stream, [&slot, &stream, &limits](std::size_t bytes) {
        stream.expires_after(limits.body_timeout);
        slot.receiving_body(bytes);
    });
    beast::flat_buffer buffer;
    bool first = true;
    bool answered = true;
    // The client sent more than the connection read: the rest of a head or a body, or requests
    // after the last one answered.
    bool input_left = false;
    while (co_await await_request_start(stream, buffer,
                                        first ? limits.header_timeout : limits.idle_timeout)) {
        first = false;
        if (!slot.reading()) {
            // Its place went to a newcomer while it was quiet.
            break;
        }
        stream.expires_after(limits.header_timeout);
        http::request_parser<http::empty_body> head_parser;
        head_parser.header_limit(limits.max_header_bytes);
        // The body is measured once the route says whether it reads one.
        head_parser.body_limit(boost::none);
        auto [error, read] =
            co_await http::async_read_header(head_stream, buffer, head_parser, kTuple);
        if (error == http::error::header_limit) {
            if (slot.handling()) {
                answered = co_await write_response(stream, slot, HttpResponse::empty(431), 11,
                                                   false, limits.send_timeout);
                input_left = true;
            }
            break;
        }
        if (error) {
            break;
        }
        const auto& head = head_parser.get();
        const unsigned version = head.version();
        bool keep_alive = head.keep_alive();
        auto request = to_request(head, peer);
        auto admitted = pipeline->admit(request);
        HttpResponse response;
        const Router::Match* to_serve = nullptr;
        bool body_unread = !head_parser.is_done();
        if (auto* answer = std::get_if<HttpResponse>(&admitted)) {
            response = std::move(*answer);
        } else if (wants_event_stream(std::get<Router::Match>(admitted), head)) {
            auto stream_admitted = admit_event_stream(*pipeline, peer);
            if (auto* admission = std::get_if<ws::WsAdmission>(&stream_admitted)) {
                // The stream owns the connection from here on.
                slot.streaming();
                HttpResponse switching = HttpResponse::empty(101);
                pipeline->finish(request, switching);
                co_await ws::ws_session(std::move(stream), head_parser.release(),
                                        std::move(switching.headers), std::move(*admission),
                                        pipeline->services().event_streams, limits);
                co_return;
            }
            response = std::get<HttpResponse>(std::move(stream_admitted));
        } else {
            const auto& match = std::get<Router::Match>(admitted);
            // A JSON body of the wrong media type is refused whatever its length; the body is
            // still read within the limit so that the connection can be kept.
            auto media = match.route->spec->body == Body::json ? json_media_type(request)
                                                               : std::expected<void, Rejection>{};
            auto refusal = [&media](Rejection otherwise) {
                return media ? std::move(otherwise) : media.error();
            };
            if (match.route->spec->takes_body() && body_unread) {
                const auto announced = head_parser.content_length();
                if (announced && *announced > limits.max_body_bytes) {
                    response = refusal(body_too_large());
                } else {
                    http::request_parser<http::string_body> body_parser(std::move(head_parser));
                    body_parser.body_limit(limits.max_body_bytes);
                    stream.expires_after(limits.body_timeout);
                    // What came with the head is the body's first arrival.
                    slot.receiving_body(buffer.size());
                    auto [body_error, body_read] =
                        co_await http::async_read(body_stream, buffer, body_parser, kTuple);
                    if (body_error == http::error::body_limit) {
                        response = refusal(body_too_large());
                    } else if (body_error) {
                        break;
                    } else {
                        body_unread = false;
                        request.body = std::move(body_parser.get().body());
                    }
                }
            }
            if (!body_unread || !match.route->spec->takes_body()) {
                if (media) {
                    to_serve = &match;
                } else {
                    response = media.error();
                }
            }
        }
        const bool in_turn = to_serve && to_serve->route->spec->answer == Answer::unbounded;
        const auto turn = in_turn ? co_await slot.handling_in_turn(to_serve->route->spec->path)
                                  : (slot.handling() ? TurnTaken::at_once : TurnTaken::reclaimed);
        if (turn == TurnTaken::reclaimed) {
            // Its place went to a newcomer while the request arrived or waited its turn.
            break;
        }
        if (turn == TurnTaken::after_waiting && peer_closed(stream.socket())) {
            // Its client left while it waited: a large answer built now would go unread.
            co_return;
        }
        if (to_serve) {
            response = co_await pipeline->serve(*to_serve, request);
            if (in_turn) {
                slot.built(response.body.capacity());
            }
        }
        // A body left unread would be taken for the next request: the connection ends instead.
        keep_alive = keep_alive && !body_unread;
        pipeline->finish(request, response);
        answered = co_await write_response(stream, slot, std::move(response), version, keep_alive,
                                           limits.send_timeout);
        if (!answered || !keep_alive) {
            input_left = body_unread || buffer.size() > 0;
            break;
        }
        slot.waiting();
    }
    if (!answered) {
        co_return;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (input_left || stream.socket().available(ignored) > 0) {
        // The answer is the kernel's now: the place may go to a newcomer meanwhile.
        slot.waiting();
        co_await linger(stream);
    }
}

}  // namespace talyx::rpc
