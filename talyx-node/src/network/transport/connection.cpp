/*
 * Moves framed messages over a TCP stream. Sending encodes a message and writes its frame under
 * the stream's write turn; receiving takes the read turn, reads a header, reserves budget for the
 * announced length, reads the payload and decodes it. Both directions first take or give what the
 * socket can handle at once and fall back to a timed wait for the rest. Connection and
 * ConnectionWriter are thin handles over a shared stream, which holds the turns, the read-ahead
 * and the shut-down flag.
 */
#include <algorithm>
#include <chrono>
#include <sys/socket.h>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <talyx/node/network/block_label.hpp>
#include <talyx/runtime/async/timeout.hpp>
#include <talyx/runtime/log.hpp>

#include "frame_buffer.hpp"
#include "stream.hpp"

namespace talyx::node::network {

namespace {

using boost::asio::awaitable;
using Outcome = std::expected<void, TransportError>;

// Sorts socket errors into the kinds callers tell apart: the peer finished, the connection broke,
// or anything else.
transport_error::Io io_error(const boost::system::error_code& error) {
    if (error == boost::asio::error::eof) {
        return {IoKind::unexpected_eof, "early eof"};
    }
    if (error == boost::asio::error::connection_reset ||
        error == boost::asio::error::connection_aborted ||
        error == boost::asio::error::broken_pipe) {
        return {IoKind::connection_reset, error.message()};
    }
    return {IoKind::other, error.message()};
}

// What the socket can take or give at once, without waiting: in a burst of frames most reads and
// writes end here, sparing the timed wait its timer and its two tasks, which cost the process
// several thread hand-offs per frame. Anything short of all of it, an error or the end of the
// stream included, is left to the timed wait, which reports it. The descriptor stays open while a
// frame is read or written: a disconnect only shuts it down.
std::size_t receive_ready(boost::asio::ip::tcp::socket& socket, std::span<std::uint8_t> buffer,
                          std::size_t wanted) {
    std::size_t done = 0;
    while (done < wanted) {
        // Asks for all the buffer can hold but stops once `wanted` is reached, so the result may
        // exceed `wanted`. With 5 wanted and 300 waiting, a large enough buffer returns 300.
        const ssize_t got = ::recv(socket.native_handle(), buffer.data() + done,
                                   buffer.size() - done, MSG_DONTWAIT);
        // Zero is the end of the stream and a negative result is an error or simply nothing
        // waiting. The cases are not told apart here.
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// Fills `out` from the read-ahead and from what the socket holds now; returns how much of it.
// A short remainder is read through the read-ahead, taking any frames behind it along.
std::size_t read_ready(detail::Stream& stream, std::span<std::uint8_t> out) {
    // Bytes read ahead came earlier in the stream, so they must be handed out before the socket is
    // read again.
    std::size_t done = stream.take_read_ahead(out);
    const std::size_t missing = out.size() - done;
    if (missing == 0) {
        return done;
    }
    // A large remainder goes straight into `out`, saving a copy. The span is exactly `missing`
    // long, so nothing beyond it is taken from the socket.
    if (missing >= detail::Stream::kReadAheadBytes) {
        return done + receive_ready(stream.socket, out.subspan(done), missing);
    }
    // Overwriting the read-ahead relies on it being empty, which holds because it could not fill
    // `out`.
    stream.read_from = 0;
    stream.read_to = receive_ready(stream.socket, stream.read_ahead, missing);
    // What is left over stays for the next call: with 9 bytes missing and 500 received, 9 are
    // copied out and 491 remain.
    return done + stream.take_read_ahead(out.subspan(done));
}

std::size_t send_ready(boost::asio::ip::tcp::socket& socket, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // could end the process.
        const ssize_t sent = ::send(socket.native_handle(), bytes.data() + done,
                                    bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent <= 0) {
            break;
        }
        done += static_cast<std::size_t>(sent);
    }
    return done;
}

// Completes when the buffer is full or the read fails; the error is unset in the first case.
awaitable<boost::system::error_code> read_all(boost::asio::ip::tcp::socket& socket,
                                              std::span<std::uint8_t> buffer) {
    auto [error, ignored] =
        co_await boost::asio::async_read(socket, boost::asio::buffer(buffer.data(), buffer.size()),
                                         boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return error;
}

// Returns after any progress, which lets write_frame start a fresh time-out for each piece.
awaitable<std::pair<boost::system::error_code, std::size_t>> write_some(
    boost::asio::ip::tcp::socket& socket, std::span<const std::uint8_t> bytes) {
    auto [error, count] =
        co_await socket.async_write_some(boost::asio::buffer(bytes.data(), bytes.size()),
                                         boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return std::pair{error, count};
}

// Fills the buffer or fails. One time-out covers the whole remainder, and `timeout_text` tells the
// caller which read ran out.
awaitable<Outcome> read_exact(detail::Stream& stream, std::span<std::uint8_t> buffer,
                              std::string_view timeout_text) {
    const std::size_t ready = read_ready(stream, buffer);
    if (ready == buffer.size()) {
        co_return Outcome{};
    }
    auto read = co_await runtime::async::with_timeout(
        read_all(stream.socket, buffer.subspan(ready)), stream.timeouts.read);
    // Two layers to check: an empty result means the time-out struck, while a present one holds
    // the read's own error code.
    if (!read) {
        co_return std::unexpected(
            transport_error::Io{IoKind::timed_out, std::string(timeout_text)});
    }
    if (*read) {
        co_return std::unexpected(io_error(*read));
    }
    co_return Outcome{};
}

// Returns with whatever arrives first, so that read_payload can measure the pace between pieces.
awaitable<std::pair<boost::system::error_code, std::size_t>> read_some(
    boost::asio::ip::tcp::socket& socket, std::span<std::uint8_t> buffer) {
    auto [error, count] =
        co_await socket.async_read_some(boost::asio::buffer(buffer.data(), buffer.size()),
                                        boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return std::pair{error, count};
}

// When the payload must have grown past `received` bytes, counted from `started`.
std::chrono::steady_clock::time_point pace_deadline(const TransportTimeouts& limits,
                                                    std::chrono::steady_clock::time_point started,
                                                    std::size_t received) {
    // At least 1, so that a configured rate of 0 does not divide by zero.
    const auto rate =
        static_cast<std::int64_t>(std::max<std::size_t>(limits.min_frame_bytes_per_second, 1));
    // Each byte received buys time: at 1000 bytes per second, 5000 bytes earn 5 seconds on top of
    // the grace. The product fits in 64 bits up to about 9.2 billion bytes.
    const std::chrono::nanoseconds earned(static_cast<std::int64_t>(received) * 1'000'000'000 /
                                          rate);
    return started + limits.frame_grace + earned;
}

// Fills the frame's payload as it arrives, within the whole-payload time-out and the minimum
// pace.
awaitable<Outcome> read_payload(detail::Stream& stream, detail::FrameBuffer& frame) {
    // A frame that announces no payload is complete from the start and must not wait for bytes
    // that never come.
    if (frame.complete()) {
        co_return Outcome{};
    }
    const auto started = std::chrono::steady_clock::now();
    const auto whole_deadline = started + stream.timeouts.read;
    while (!frame.complete()) {
        // Fetched anew on each pass, because growing the buffer can move it and leave an earlier
        // span dangling.
        auto room = frame.room();
        std::size_t got = read_ready(stream, room);
        if (got == 0) {
            // The pace deadline moves on as bytes arrive, while the whole-payload one stays fixed.
            // The earlier of the two limits this wait.
            const auto paced = pace_deadline(stream.timeouts, started, frame.received());
            const auto deadline = std::min(paced, whole_deadline);
            const auto now = std::chrono::steady_clock::now();
            // A deadline already past would give a negative wait, so it is raised to zero.
            auto read = co_await runtime::async::with_timeout(
                read_some(stream.socket, room),
                std::max(deadline - now, std::chrono::steady_clock::duration::zero()));
            // Whichever deadline was the earlier decides the error; if both fall together, it is
            // reported as a time-out.
            if (!read && deadline == whole_deadline) {
                co_return std::unexpected(
                    transport_error::Io{IoKind::timed_out, "message payload read timed out"});
            }
            if (!read) {
                co_return std::unexpected(
                    transport_error::FrameTooSlow{frame.received(), frame.announced()});
            }
            if (read->first) {
                co_return std::unexpected(io_error(read->first));
            }
            got = read->second;
        }
        // Must follow every read: the next room() starts after the bytes counted here.
        frame.arrived(got);
    }
    co_return Outcome{};
}

// Writes one frame whole before another may start, so frames from several senders never mix on the
// wire.
awaitable<Outcome> write_frame(detail::Stream& stream, const FrameBytes& frame) {
    if (stream.shut_down) {
        co_return std::unexpected(transport_error::ConnectionClosed{});
    }
    auto turn = co_await stream.write_turn.lock();
    // Checked again because the stream may have been shut down while this waited for its turn.
    if (stream.shut_down) {
        co_return std::unexpected(transport_error::ConnectionClosed{});
    }
    const std::span<const std::uint8_t> bytes(frame);
    // A peer that takes bytes, however slowly, keeps its connection; one that takes none for the
    // whole time-out loses it, since a half-written frame cannot be resumed.
    for (std::size_t sent = send_ready(stream.socket, bytes); sent < bytes.size();) {
        // The time-out starts afresh for each piece, so it limits the time without progress and
        // not the whole write.
        auto written = co_await runtime::async::with_timeout(
            write_some(stream.socket, bytes.subspan(sent)), stream.timeouts.write);
        if (!written) {
            // Writers waiting for their turn then find the flag set and stop, rather than adding a
            // frame after half of this one.
            stream.shutdown();
            co_return std::unexpected(
                transport_error::Io{IoKind::timed_out, "message write timed out"});
        }
        if (written->first) {
            // A write cut short by this side's own disconnect is a closed connection, not a
            // fault.
            if (stream.shut_down) {
                co_return std::unexpected(transport_error::ConnectionClosed{});
            }
            co_return std::unexpected(io_error(written->first));
        }
        sent += written->second;
    }
    co_return Outcome{};
}

// Chooses only the wording of the log lines; both kinds send in the same way.
enum class Sender { connection, writer };

awaitable<Outcome> send_message(detail::Stream& stream, const NetworkMessage& message,
                                Sender sender) {
    // Encoded before the write turn is taken, so a message that cannot be encoded puts nothing on
    // the wire and the connection stays usable.
    auto frame = encode(message);
    if (!frame) {
        co_return std::unexpected(transport_error::Message{std::move(frame).error()});
    }
    auto block = block_label(message);
    const std::size_t size = frame->size();
    if (block && sender == Sender::connection) {
        TALYX_INFO("talyx_node::network::transport",
                   "TRANSPORT_BLOCK_SERIALIZE: hash={}, height={}, size={}", block->hash,
                   block->height, size);
    } else if (block) {
        TALYX_INFO("talyx_node::network::transport",
                   "CONNWRITER_BLOCK_SERIALIZE: hash={}, height={}, size={}", block->hash,
                   block->height, size);
    }
    auto written = co_await write_frame(stream, *frame);
    // Logged only when the whole frame was handed to the socket, which does not mean that the peer
    // has received it.
    if (written && block && sender == Sender::connection) {
        TALYX_INFO("talyx_node::network::transport",
                   "TRANSPORT_BLOCK_WRITTEN: hash={}, height={}, size={}", block->hash,
                   block->height, size);
    } else if (written && block) {
        TALYX_INFO("talyx_node::network::transport",
                   "CONNWRITER_BLOCK_WRITTEN: hash={}, height={}, size={}", block->hash,
                   block->height, size);
    }
    co_return written;
}

}  // namespace

// The turns live in the shared stream, so separate handles over the same one still wait for each
// other.
Connection::Connection(std::shared_ptr<detail::Stream> stream, SocketAddress peer_address)
    : stream_(std::move(stream)), peer_address_(peer_address) {}

awaitable<Outcome> Connection::send(const NetworkMessage& message) const {
    co_return co_await send_message(*stream_, message, Sender::connection);
}

awaitable<std::expected<NetworkMessage, TransportError>> Connection::receive(
    std::size_t max_payload) const {
    // Uses the same path as receive_frame, without an admission hook, and drops the frame's size.
    auto received = co_await receive_frame(max_payload);
    if (!received) {
        co_return std::unexpected(std::move(received).error());
    }
    co_return std::move(received->message);
}

awaitable<std::expected<ReceivedFrame, TransportError>> Connection::receive_frame(
    std::size_t max_payload, FrameAdmission admit) const {
    // Held until the frame is decoded, so that a second reader cannot take this frame's payload
    // for a header.
    auto turn = co_await stream_->read_turn.lock();
    FrameBytes header(kFrameHeaderLength);
    auto header_read = co_await read_exact(*stream_, header, "message header read timed out");
    if (!header_read) {
        co_return std::unexpected(std::move(header_read).error());
    }
    // Type and length are read now because the header is moved into the frame buffer below.
    std::uint8_t type = header[0];
    std::size_t length = announced_payload_length(header);
    TALYX_DEBUG("talyx_node::network::transport", "TRANSPORT_HEADER_READ: type={}, length={}", type,
                length);
    // Refused before any payload is read or buffered. The stream is then no longer at a frame
    // boundary, so another receive would read payload bytes as a header.
    if (const std::size_t limit = std::min(max_payload, kMaxStreamPayload); length > limit) {
        co_return std::unexpected(transport_error::MessageTooLarge{length, limit});
    }
    if (length > kMaxPayloadSize) {
        co_return std::unexpected(transport_error::Message{codec_error::MessageTooLarge{length}});
    }
    // The frame holds its announced length of the budget from before its payload is read until
    // it is decoded; a peer finding too little left waits, reading nothing meanwhile.
    SharedBudget::Held in_transit;
    // An empty payload needs no room, so such a frame never waits for the budget.
    if (length > 0) {
        in_transit = co_await stream_->timeouts.frames_in_transit->hold(length);
    }
    detail::FrameBuffer frame(std::move(header), length);
    if (auto payload = co_await read_payload(*stream_, frame); !payload) {
        co_return std::unexpected(std::move(payload).error());
    }
    // Runs when the payload is complete but not yet decoded, so a hook that waits also delays the
    // decoding. The size it gets includes the header.
    if (admit) {
        co_await admit(type, frame.bytes().size());
    }
    auto message = decode(frame.bytes());
    if (!message) {
        co_return std::unexpected(transport_error::Message{std::move(message).error()});
    }
    // Counts the header too, so it is larger than the length announced.
    const std::size_t size = frame.bytes().size();
    if (auto block = block_label(*message)) {
        TALYX_INFO("talyx_node::network::transport",
                   "TRANSPORT_BLOCK_RECEIVED: hash={}, height={}, size={}", block->hash,
                   block->height, size);
    }
    co_return ReceivedFrame{std::move(*message), size};
}

// Only shuts the stream down; the descriptor stays open for reads and writes still under way,
// which then end by themselves.
void Connection::disconnect() const {
    stream_->shutdown();
}

ConnectionWriter::ConnectionWriter(std::shared_ptr<detail::Stream> stream)
    : stream_(std::move(stream)) {}

awaitable<Outcome> ConnectionWriter::send(const NetworkMessage& message) const {
    co_return co_await send_message(*stream_, message, Sender::writer);
}

// Sends a frame that is already encoded, so one encoding can serve many peers. Taking the pointer
// by value keeps the frame alive while the write is suspended.
awaitable<Outcome> ConnectionWriter::send_frame(SharedFrame frame) const {
    co_return co_await write_frame(*stream_, *frame);
}

void ConnectionWriter::disconnect() const {
    stream_->shutdown();
}

}  // namespace talyx::node::network
