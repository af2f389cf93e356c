/*
 * Drives framed connections over loopback TCP, either between two connections or from a plain
 * socket whose bytes and timing the test chooses. A frame is a type byte, a four-byte length with
 * the low byte first, and the payload. On the way in it passes a size limit, a wait for room in a
 * shared budget, a timed read and an admission callback before it is decoded. On the way out the
 * tests cover writers sharing one stream, stalled writes and disconnects. Coroutines use EXPECT
 * and hand results out of run_async, because the plain return inside ASSERT does not compile in a
 * coroutine.
 */
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/write.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <talyx/node/network/codec.hpp>
#include <talyx/node/network/socket_connection.hpp>
#include <talyx/node/network/transport.hpp>
#include <talyx/runtime/async/sleep.hpp>
#include <talyx/runtime/async/task.hpp>
#include <talyx/testing/log_capture.hpp>
#include <talyx/testing/network_support.hpp>

#include "network/transport/frame_buffer.hpp"

namespace talyx::node::network {
namespace {

using boost::asio::awaitable;
using Bytes = std::vector<std::uint8_t>;
using ::testing::HasSubstr;
using testing::run_async;

// Short enough that tests which wait for a time-out end quickly. The fields not set here keep
// their defaults.
const TransportTimeouts kShort = [] {
    TransportTimeouts timeouts;
    timeouts.read = std::chrono::milliseconds(200);
    timeouts.write = std::chrono::milliseconds(200);
    return timeouts;
}();

// Both parameters are references, so the socket and the bytes must outlive the write. A temporary
// is fine when the call is awaited in the same expression; a spawned write needs a variable that
// lasts until the task is joined.
awaitable<void> write_raw(boost::asio::ip::tcp::socket& socket, const Bytes& bytes) {
    co_await boost::asio::async_write(socket, boost::asio::buffer(bytes),
                                      boost::asio::use_awaitable);
}

// Builds the five header bytes by hand, so a test can announce a length that encode would refuse
// or that no payload follows. For example 4,000,001 is 0x3D0901 and goes out as 01 09 3D 00 after
// the type.
Bytes header(std::uint8_t type, std::uint32_t length) {
    return {type, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

// Each direction uses a different way to send: the client through the connection itself, the
// server through a writer taken from it. Both must produce frames that the other end's receive can
// read.
TEST(Transport, MessagesCrossALoopbackConnectionBothWays) {
    run_async([]() -> awaitable<void> {
        auto pair = co_await testing::connection_pair();
        EXPECT_TRUE(co_await pair.client.send(message::Ping{7}));
        EXPECT_EQ(co_await pair.server.receive(), NetworkMessage(message::Ping{7}));
        EXPECT_TRUE(co_await pair.server.writer().send(message::Pong{7}));
        EXPECT_EQ(co_await pair.client.receive(), NetworkMessage(message::Pong{7}));
    }());
}

// Each case: the bytes a peer sends, the reader's limit, and the error the reader reports without
// more bytes.
struct RefusedHeader {
    Bytes bytes;
    TransportError error;
    std::string text;
    // Last and with a default, so that a case which does not name a limit gets the one for
    // ordinary traffic.
    std::size_t limit = kMaxStreamPayload;
};

TEST(Transport, OversizeAnnouncementsFailBeforeAnyPayloadArrives) {
    // Two limits apply in turn. 4,000,001 is over the reader's own limit and gives the transport's
    // error. 2,000,001 is under that, but over what the codec accepts, so the codec's error comes
    // back wrapped, with "message error: " in front of its text.
    std::vector<RefusedHeader> cases = {
        {header(7, 4'000'001), transport_error::MessageTooLarge{4'000'001, 4'000'000},
         "message too large: 4000001 bytes (max 4000000)"},
        {header(7, 2'000'001), transport_error::Message{codec_error::MessageTooLarge{2'000'001}},
         "message error: message too large: 2000001 bytes"},
        // Before the handshake: a Version announcing 100 KiB is no handshake frame.
        {header(0, 102'400), transport_error::MessageTooLarge{102'400, kMaxHandshakePayload},
         "message too large: 102400 bytes (max 4096)", kMaxHandshakePayload},
    };
    for (const auto& c : cases) {
        // The long time-out shows the refusal does not wait for the missing payload.
        run_async([&]() -> awaitable<void> {
            auto pair = co_await testing::raw_pair();
            co_await write_raw(pair.raw, c.bytes);
            auto received = co_await pair.connection.receive(c.limit);
            EXPECT_EQ(received, std::unexpected(c.error));
            EXPECT_EQ(received.error().message(), c.text);
        }());
    }
}

TEST(Transport, APayloadOfExactlyTheLimitIsRead) {
    run_async([]() -> awaitable<void> {
        auto pair = co_await testing::raw_pair();
        ChatMessagePayload chat;
        // The other fields of this chat message encode to 10 bytes, so the payload comes to
        // exactly kMaxPayloadSize.
        chat.signature.assign(kMaxPayloadSize - 10, 1);
        NetworkMessage largest = message::ChatMessage{chat};
        auto frame = encode(largest).value();
        // Written from a task of its own: a frame this large may not fit in the socket buffers,
        // and a write awaited here would then wait for a reader that has not started.
        auto writing = runtime::async::spawn(co_await boost::asio::this_coro::executor,
                                             write_raw(pair.raw, frame));
        EXPECT_EQ(co_await pair.connection.receive(), largest);
        EXPECT_TRUE(co_await writing.join());
    }());
}

// The handshake's limit leaves room for any Version up to it, and for nothing beyond.
TEST(Transport, TheHandshakeLimitAdmitsAVersionOfExactlyItsSize) {
    for (const std::size_t payload : {kMaxHandshakePayload, kMaxHandshakePayload + 1}) {
        SCOPED_TRACE(payload);
        VersionMessage version = std::get<message::Version>(new_version("devnet", 1)).version;
        NetworkMessage sent = message::Version{version};
        // The user agent is padded one character at a time until the whole frame has the wanted
        // size. The message holds its own copy of the version, so it is built anew after each
        // step.
        while (encode(sent).value().size() < kFrameHeaderLength + payload) {
            version.user_agent.push_back('a');
            sent = message::Version{version};
        }
        // The loop stops at or above the target. This makes sure it hit the size exactly, as the
        // test is about a difference of one byte.
        ASSERT_EQ(encode(sent).value().size(), kFrameHeaderLength + payload);
        run_async([&]() -> awaitable<void> {
            auto pair = co_await testing::raw_pair(kShort);
            co_await write_raw(pair.raw, encode(sent).value());
            auto received = co_await pair.connection.receive(kMaxHandshakePayload);
            if (payload <= kMaxHandshakePayload) {
                EXPECT_EQ(received, sent);
            } else {
                EXPECT_TRUE(!received && received.error().is<transport_error::MessageTooLarge>());
            }
        }());
    }
}

// One way for a read to fail. With close_after the peer closes once its bytes are out and the
// reader meets the end of the stream; without it the socket stays open and silent, so an
// incomplete frame ends in a time-out.
struct ReadFailure {
    const char* name;
    Bytes bytes;
    bool close_after;
    std::string text;
};

TEST(Transport, ReadFailuresAndTheirTexts) {
    // Header and payload have separate time-out texts, while a close reads the same in both: the
    // third case stops after 3 of 5 header bytes, the fourth after 1 of 3 announced payload bytes.
    std::vector<ReadFailure> cases = {
        {"silent peer", {}, false, "IO error: message header read timed out"},
        {"header then silence", header(2, 3), false, "IO error: message payload read timed out"},
        {"close inside header", {0x02, 0x01, 0x00}, true, "IO error: early eof"},
        {"close inside payload", {0x02, 0x03, 0, 0, 0, 0x01}, true, "IO error: early eof"},
        {"type 24 with payload",
         [] {
             // A complete frame, 5 header bytes and 10 of payload, so the reader has nothing left
             // to wait for and the type is what it must object to.
             Bytes bytes = header(24, 10);
             bytes.resize(15, 0);
             return bytes;
         }(),
         false, "message error: invalid message type: 24"},
    };
    for (const auto& c : cases) {
        auto received =
            run_async([&]() -> awaitable<std::expected<NetworkMessage, TransportError>> {
                auto pair = co_await testing::raw_pair(kShort);
                if (!c.bytes.empty()) {
                    co_await write_raw(pair.raw, c.bytes);
                }
                if (c.close_after) {
                    pair.raw.close();
                }
                co_return co_await pair.connection.receive();
            }());
        ASSERT_FALSE(received) << c.name;
        EXPECT_EQ(received.error().message(), c.text) << c.name;
    }
}

// Whatever part of a frame is already there is taken at once and the rest waited for: frames cut
// anywhere, in the header or in the payload, arrive whole and in order.
TEST(Transport, FramesArrivingInPiecesAreReadWhole) {
    const Bytes first = encode(message::Ping{7}).value();
    const Bytes second = encode(message::Pong{8}).value();
    // Cuts at 1 and 3 fall inside the five-byte header. The last one leaves a single byte of the
    // Ping to travel together with the Pong.
    for (std::size_t cut : {std::size_t{1}, std::size_t{3}, first.size() - 1}) {
        SCOPED_TRACE(cut);
        run_async([&]() -> awaitable<void> {
            auto pair = co_await testing::raw_pair(kShort);
            Bytes both = first;
            both.insert(both.end(), second.begin(), second.end());
            co_await write_raw(pair.raw, Bytes(both.begin(), both.begin() + cut));
            co_await runtime::async::sleep_for(std::chrono::milliseconds(20));
            co_await write_raw(pair.raw, Bytes(both.begin() + cut, both.end()));
            // The second write joined the end of the Ping to the whole Pong, so the first receive
            // must not lose the bytes that lie beyond its own frame.
            EXPECT_EQ(co_await pair.connection.receive(), NetworkMessage(message::Ping{7}));
            EXPECT_EQ(co_await pair.connection.receive(), NetworkMessage(message::Pong{8}));
        }());
    }
}

TEST(Transport, ReadTimeOutsHaveTheTimedOutKind) {
    auto received = run_async([]() -> awaitable<std::expected<NetworkMessage, TransportError>> {
        auto pair = co_await testing::raw_pair(kShort);
        co_return co_await pair.connection.receive();
    }());
    ASSERT_FALSE(received);
    // The kind lets a caller recognise a time-out without comparing texts. get_if gives null for
    // another sort of error, hence the check before it is read.
    const auto* io = received.error().get_if<transport_error::Io>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->kind, IoKind::timed_out);
}

TEST(Transport, ConcurrentSendersNeverInterleaveFrames) {
    constexpr int kPerSender = 20;
    run_async([]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        auto pair = co_await testing::connection_pair();
        // The writer is a parameter, not a capture, so the coroutine owns its copy for as long as
        // it runs. Every frame of a burst is filled with that sender's own byte, which makes a
        // mixture visible on the other side.
        auto burst = [](ConnectionWriter writer, std::uint8_t fill) -> awaitable<void> {
            ChatMessagePayload chat;
            chat.signature.assign(300'000, fill);
            for (int i = 0; i < kPerSender; ++i) {
                EXPECT_TRUE(co_await writer.send(message::ChatMessage{chat}));
            }
        };
        auto first = runtime::async::spawn(executor, burst(pair.client.writer(), 1));
        auto second = runtime::async::spawn(executor, burst(pair.client.writer(), 2));
        for (int i = 0; i < 2 * kPerSender; ++i) {
            auto received = co_await pair.server.receive();
            EXPECT_TRUE(received);
            // A failed EXPECT does not stop the test, and reading the message out of a failed
            // result is not allowed, so the loop has to be left here.
            if (!received) {
                co_return;
            }
            const auto& signature = std::get<message::ChatMessage>(*received).payload.signature;
            EXPECT_EQ(signature.size(), 300'000u);
            // A frame may come from either sender, in whatever order, but its bytes must all equal
            // its first one. A piece of the other sender's frame would bring in the other fill.
            EXPECT_TRUE(std::ranges::all_of(signature, [&](auto b) { return b == signature[0]; }));
        }
        EXPECT_TRUE(co_await first.join());
        EXPECT_TRUE(co_await second.join());
    }());
}

TEST(Transport, AnUnencodableMessageLeavesTheStreamUntouched) {
    run_async([]() -> awaitable<void> {
        auto pair = co_await testing::connection_pair();
        ChatMessagePayload chat;
        // With the 10 bytes of the other fields the payload is 10 over the limit, which is the
        // size the error reports.
        chat.signature.assign(kMaxPayloadSize, 0);
        auto refused = co_await pair.client.send(message::ChatMessage{chat});
        EXPECT_EQ(refused, std::unexpected(TransportError(transport_error::Message{
                               codec_error::MessageTooLarge{kMaxPayloadSize + 10}})));
        // The Ping arriving intact as the next message proves that the refused one had put no byte
        // on the stream, not even a header.
        EXPECT_TRUE(co_await pair.client.send(message::Ping{1}));
        EXPECT_EQ(co_await pair.server.receive(), NetworkMessage(message::Ping{1}));
    }());
}

TEST(Transport, AWriteThatCannotFinishTimesOutAndShutsTheConnection) {
    run_async([]() -> awaitable<void> {
        // The server never reads, so the socket buffers fill and a write stalls.
        auto pair = co_await testing::connection_pair(kShort);
        ChatMessagePayload chat;
        chat.signature.assign(1'900'000, 0);
        std::expected<void, TransportError> sent;
        // A default expected<void> counts as success, so the loop starts, and it ends at the first
        // failed send. The 64 rounds would be about 120 MB, a bound on how much the socket buffers
        // may swallow before a write stalls.
        for (int i = 0; i < 64 && sent; ++i) {
            sent = co_await pair.client.send(message::ChatMessage{chat});
        }
        EXPECT_EQ(sent, std::unexpected(TransportError(
                            transport_error::Io{IoKind::timed_out, "message write timed out"})));
        // The stalled frame may be partly on the wire, and a peer would take whatever followed as
        // the rest of its payload. Later sends therefore fail at once as closed instead of trying
        // again.
        EXPECT_EQ(co_await pair.client.send(message::Ping{1}),
                  std::unexpected(TransportError(transport_error::ConnectionClosed{})));
    }());
}

// A peer on a slow link takes a large frame over far longer than the write time-out, but never
// lets that long pass without taking some of it: the write goes on to the end.
TEST(Transport, AWriteGoesOnWhileThePeerKeepsTakingBytes) {
    run_async([]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        TransportTimeouts timeouts;
        timeouts.write = std::chrono::seconds(1);
        // Small socket buffers, so that the frame waits on the reader rather than on the kernel.
        constexpr int kBufferBytes = 16 * 1024;
        auto acceptor = testing::loopback_acceptor(executor);
        boost::asio::ip::tcp::socket slow(executor);
        slow.open(boost::asio::ip::tcp::v4());
        // Set before connecting, because the window a TCP connection can offer is settled when it
        // is set up.
        slow.set_option(boost::asio::socket_base::receive_buffer_size(kBufferBytes));
        co_await slow.async_connect(acceptor.local_endpoint(), boost::asio::use_awaitable);
        auto accepted = co_await acceptor.async_accept(boost::asio::use_awaitable);
        accepted.set_option(boost::asio::socket_base::send_buffer_size(kBufferBytes));
        // Read before the socket is moved into the connection, since a moved-from socket has no
        // remote endpoint to ask for.
        const auto remote = to_socket_address(accepted.remote_endpoint());
        auto writer = make_connection(std::move(accepted), remote, timeouts);

        ChatMessagePayload chat;
        chat.signature.assign(1'900'000, 7);
        const std::size_t frame_bytes = encode(message::ChatMessage{chat})->size();
        // About 800 kB a second: the frame takes over two seconds, in gaps of 20 ms.
        auto reader = runtime::async::spawn(
            executor,
            [](boost::asio::ip::tcp::socket& socket,
               std::size_t expected) -> awaitable<std::size_t> {
                Bytes chunk(kBufferBytes);
                std::size_t taken = 0;
                while (taken < expected) {
                    auto [error, count] = co_await socket.async_read_some(
                        boost::asio::buffer(chunk),
                        boost::asio::as_tuple(boost::asio::use_awaitable));
                    // On an error the loop ends with fewer bytes than expected, so the final
                    // comparison fails instead of the test waiting for bytes that will not come.
                    if (error) {
                        break;
                    }
                    taken += count;
                    co_await runtime::async::sleep_for(std::chrono::milliseconds(20));
                }
                co_return taken;
            }(slow, frame_bytes));
        // Success here means that the one-second limit starts again whenever bytes are taken;
        // applied to the whole frame it would have ended this write before its two seconds were
        // over.
        EXPECT_TRUE(co_await writer.send(message::ChatMessage{chat}));
        EXPECT_EQ(co_await reader.join(), frame_bytes);
    }());
}

TEST(Transport, AWriteCutShortByThisSidesDisconnectReportsTheConnectionClosed) {
    run_async([]() -> awaitable<void> {
        // The server never reads, so a write stalls until the client disconnects.
        auto pair = co_await testing::connection_pair();
        auto executor = co_await boost::asio::this_coro::executor;
        // The task gets a copy of the connection, and disconnecting the copy ends the writes on
        // pair.client: copies stand for the same connection.
        auto disconnect = runtime::async::spawn(executor, [](Connection client) -> awaitable<void> {
            co_await runtime::async::sleep_for(std::chrono::milliseconds(100));
            client.disconnect();
        }(pair.client));
        ChatMessagePayload chat;
        chat.signature.assign(1'900'000, 0);
        std::expected<void, TransportError> sent;
        for (int i = 0; i < 64 && sent; ++i) {
            sent = co_await pair.client.send(message::ChatMessage{chat});
        }
        // The caller sees that the connection was closed on purpose, not the socket error that the
        // interrupted write ran into.
        EXPECT_EQ(sent, std::unexpected(TransportError(transport_error::ConnectionClosed{})));
        EXPECT_TRUE(co_await disconnect.join());
    }());
}

TEST(Transport, DisconnectEndsThePeersReads) {
    auto received = run_async([]() -> awaitable<std::expected<NetworkMessage, TransportError>> {
        auto pair = co_await testing::connection_pair();
        pair.client.disconnect();
        co_return co_await pair.server.receive();
    }());
    ASSERT_FALSE(received);
    // A close between frames is reported in the same words as one in the middle of a frame.
    EXPECT_EQ(received.error().message(), "IO error: early eof");
}

TEST(Transport, BlockEventsNameTheSameBlockOnBothSendPaths) {
    talyx::testing::LogCapture log;
    run_async([]() -> awaitable<void> {
        auto pair = co_await testing::connection_pair();
        auto block = testing::sample_block(12);
        EXPECT_TRUE(co_await pair.client.send(message::Block{block}));
        EXPECT_TRUE(co_await pair.client.writer().send(message::Block{block}));
        EXPECT_TRUE(co_await pair.client.send(message::Ping{1}));
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(co_await pair.server.receive());
        }
    }());
    // Built a second time, outside the coroutine. The comparison relies on sample_block giving the
    // same block for the same argument.
    auto block = testing::sample_block(12);
    // The log shows the first 16 hex digits of the hash, and the size is that of the encoded frame
    // with its header, not of the block alone.
    std::string values =
        fmt::format("hash={}, height=12, size={}", block.hash().to_hex().substr(0, 16),
                    encode(message::Block{block})->size());
    std::string text = log.text();
    // The first two events come from sending on the connection, the next two from its writer, the
    // last from the receiving side. A common tail lets a block be followed through the log by
    // searching for one string.
    for (const char* key :
         {"TRANSPORT_BLOCK_SERIALIZE", "TRANSPORT_BLOCK_WRITTEN", "CONNWRITER_BLOCK_SERIALIZE",
          "CONNWRITER_BLOCK_WRITTEN", "TRANSPORT_BLOCK_RECEIVED"}) {
        EXPECT_THAT(text, HasSubstr(std::string(key) + ": " + values)) << key;
    }
}

// A pace a test can show: after 100 ms, 10,000 bytes a second; the whole payload may take 5 s.
TransportTimeouts paced(std::shared_ptr<SharedBudget> frames_in_transit) {
    TransportTimeouts limits;
    // Longer than even the trickled frame below needs: 20,000 bytes in steps of 100 every 20 ms
    // take about 4 s. A drop is then due to the pace and not to this limit.
    limits.read = std::chrono::seconds(5);
    limits.frame_grace = std::chrono::milliseconds(100);
    limits.min_frame_bytes_per_second = 10'000;
    limits.frames_in_transit = std::move(frames_in_transit);
    return limits;
}

// The frame is longer than signature_bytes, by the header and the other chat fields, so the tests
// take their expected sizes from the result.
Bytes chat_frame(std::size_t signature_bytes, std::uint8_t fill = 1) {
    ChatMessagePayload chat;
    chat.signature.assign(signature_bytes, fill);
    return encode(message::ChatMessage{chat}).value();
}

using ReceiveTask = runtime::async::TaskHandle<std::expected<ReceivedFrame, TransportError>>;

// The connection is passed as an argument so that it lives in the coroutine. A capture would
// belong to the lambda, which is gone once this function returns, while the task still runs.
ReceiveTask start_receiving(const boost::asio::any_io_executor& executor, Connection connection) {
    return runtime::async::spawn(
        executor, [](Connection reader) -> awaitable<std::expected<ReceivedFrame, TransportError>> {
            co_return co_await reader.receive_frame();
        }(std::move(connection)));
}

// Writes the frame a piece at a time, one every `pause`, until it is all sent or the reader is
// done with it.
awaitable<void> trickle(boost::asio::ip::tcp::socket& socket, const Bytes& frame, std::size_t piece,
                        std::chrono::milliseconds pause, const ReceiveTask& reader) {
    // Checking the reader keeps a dropped frame from being fed to its end. The last piece is cut
    // to what remains.
    for (std::size_t sent = 0; sent < frame.size() && !reader.is_finished(); sent += piece) {
        const std::size_t end = std::min(frame.size(), sent + piece);
        // The reader may drop the connection between two pieces. Without an error code to fill,
        // the write would then throw and end the test; the loop condition notices the finished
        // reader instead.
        boost::system::error_code ignored;
        boost::asio::write(socket, boost::asio::buffer(frame.data() + sent, end - sent), ignored);
        co_await runtime::async::sleep_for(pause);
    }
}

TEST(Transport, AFrameMustKeepTheMinimumPaceOnceAnnounced) {
    struct Case {
        const char* name;
        std::size_t piece;
        bool dropped;
    };
    // 20 ms apart: 100 bytes make 5,000 bytes a second, half the pace; 2,000 bytes make ten times
    // the pace.
    for (const Case c : {Case{"trickling", 100, true}, Case{"slow but steady", 2'000, false}}) {
        SCOPED_TRACE(c.name);
        run_async([&]() -> awaitable<void> {
            // A budget of its own with far more room than one frame needs, so no wait for room
            // enters into the timing.
            auto pair = co_await testing::raw_pair(paced(std::make_shared<SharedBudget>(kMiB)));
            const Bytes frame = chat_frame(20'000);
            auto reader =
                start_receiving(co_await boost::asio::this_coro::executor, pair.connection);
            co_await trickle(pair.raw, frame, c.piece, std::chrono::milliseconds(20), reader);
            // Two results are nested: join gives the outcome of the task, and the value inside it
            // is what receive_frame returned.
            auto received = (co_await reader.join()).value();
            if (!c.dropped) {
                EXPECT_TRUE(received);
                EXPECT_EQ(received ? received->frame_bytes : 0, frame.size());
                co_return;
            }
            EXPECT_FALSE(received);
            const auto* slow =
                received ? nullptr : received.error().get_if<transport_error::FrameTooSlow>();
            EXPECT_NE(slow, nullptr);
            if (slow == nullptr) {
                co_return;
            }
            // The announced length leaves out the header. Fewer bytes received than announced
            // means that the reader gave up while the peer was still sending.
            EXPECT_EQ(slow->announced, frame.size() - kFrameHeaderLength);
            EXPECT_LT(slow->received, slow->announced);
            EXPECT_THAT(received.error().message(), HasSubstr("frame arrived too slowly: "));
        }());
    }
}

TEST(Transport, AnAnnouncedFrameWaitsForRoomInTheSharedBudgetBeforeItIsRead) {
    run_async([]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        // Room for one frame of about 20,000 bytes but not for two: the second would bring the
        // total to about 40,000.
        auto budget = std::make_shared<SharedBudget>(30'000);
        auto first = co_await testing::raw_pair(paced(budget));
        auto second = co_await testing::raw_pair(paced(budget));
        const Bytes first_frame = chat_frame(20'000, 1);
        const Bytes second_frame = chat_frame(20'000, 2);
        // The header and 1,000 bytes of payload: enough to announce the frame and claim room,
        // while leaving it unfinished so that it keeps that room.
        const auto cut = static_cast<std::ptrdiff_t>(kFrameHeaderLength + 1'000);
        co_await write_raw(first.raw, Bytes(first_frame.begin(), first_frame.begin() + cut));
        auto first_reader = start_receiving(executor, first.connection);
        // The second frame may be sent only once the first has its room; otherwise either could be
        // first and the check below would depend on chance.
        co_await testing::wait_until([&] { return budget->used() > 0; });
        co_await write_raw(second.raw, second_frame);
        auto second_reader = start_receiving(executor, second.connection);
        // The second frame is all there, yet waits while the first holds the budget.
        co_await runtime::async::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(second_reader.is_finished());
        co_await write_raw(first.raw, Bytes(first_frame.begin() + cut, first_frame.end()));
        EXPECT_TRUE((co_await first_reader.join()).value());
        EXPECT_TRUE((co_await second_reader.join()).value());
        EXPECT_EQ(budget->used(), 0u);
    }());
}

// The reader's admission sees each whole frame before it is decoded, while the frame still holds
// its room in transit: what waits there for room to be handled is counted all along.
TEST(Transport, AWholeFrameIsAdmittedBeforeItIsDecodedAndHoldsItsRoomMeanwhile) {
    run_async([]() -> awaitable<void> {
        auto budget = std::make_shared<SharedBudget>(kMiB);
        auto pair = co_await testing::raw_pair(paced(budget));
        const Bytes frame = chat_frame(20'000);
        co_await write_raw(pair.raw, frame);
        std::uint8_t admitted_type = 0;
        std::size_t admitted_bytes = 0;
        std::size_t held_meanwhile = 0;
        auto received = co_await pair.connection.receive_frame(
            kMaxStreamPayload, [&](std::uint8_t type, std::size_t bytes) -> awaitable<void> {
                admitted_type = type;
                admitted_bytes = bytes;
                held_meanwhile = budget->used();
                co_return;
            });
        EXPECT_TRUE(received);
        EXPECT_EQ(admitted_type, received ? message_type(received->message) : 0xff);
        // The two counts differ by the header: admission is told the size of the whole frame,
        // while the budget is charged for the payload alone.
        EXPECT_EQ(admitted_bytes, frame.size());
        EXPECT_EQ(held_meanwhile, frame.size() - kFrameHeaderLength);
        // The result is still alive here, so the room goes back when receive_frame is done, not
        // when the message is destroyed.
        EXPECT_EQ(budget->used(), 0u);
    }());
}

TEST(FrameBuffer, GrowsWithTheBytesThatArriveNotWithTheAnnouncedLength) {
    constexpr std::size_t kAnnounced = 2'000'000;
    constexpr std::size_t kStep = detail::FrameBuffer::kFirstStep;
    detail::FrameBuffer frame(FrameBytes(kFrameHeaderLength, 7), kAnnounced);
    // Plays the part of the socket: fill some of the room offered, then report how much. The room
    // is asked for again on each turn, since the buffer may have grown and moved in between.
    auto feed = [&](std::size_t until, std::size_t piece) {
        while (frame.received() < until) {
            auto room = frame.room();
            std::ranges::fill(room.first(std::min(room.size(), piece)), 9);
            frame.arrived(std::min(room.size(), piece));
        }
    };
    feed(1'000, 1'000);
    EXPECT_LE(frame.capacity(), kFrameHeaderLength + kStep);
    feed(100'000, 1'000);
    // Capacity may run ahead to twice the bytes received plus one step, so a peer that announces
    // 2,000,000 bytes and sends 100,000 ties up about 200,000.
    EXPECT_LE(frame.capacity(), kFrameHeaderLength + 2 * 100'000 + kStep);
    feed(kAnnounced, 65'536);
    EXPECT_TRUE(frame.complete());
    // A complete frame offers no more room, so bytes of a following frame cannot be read into this
    // one.
    EXPECT_TRUE(frame.room().empty());
    ASSERT_EQ(frame.bytes().size(), kFrameHeaderLength + kAnnounced);
    // The 7 is from the header given at the start and the 9 from the payload, so growing has kept
    // the header in front.
    EXPECT_EQ(frame.bytes()[0], 7);
    EXPECT_EQ(frame.bytes().back(), 9);
}

TEST(Transport, ConnectToAClosedPortFails) {
    auto refused = run_async([]() -> awaitable<std::optional<TransportError>> {
        SocketAddress closed;
        {
            // Listening for a moment finds a port that was free. The acceptor closes at the end of
            // this block, before the connect, so nobody listens there any more.
            auto acceptor = testing::loopback_acceptor(co_await boost::asio::this_coro::executor);
            closed = to_socket_address(acceptor.local_endpoint());
        }
        auto connected = co_await connect(closed);
        if (connected) {
            co_return std::nullopt;
        }
        co_return connected.error();
    }());
    ASSERT_TRUE(refused);
    // Only the prefix is compared, because the rest of the text comes from the operating system.
    EXPECT_THAT(refused->message(), HasSubstr("IO error: "));
}

}  // namespace
}  // namespace talyx::node::network
