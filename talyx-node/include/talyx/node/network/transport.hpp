#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include <talyx/node/network/codec.hpp>
#include <talyx/node/network/message.hpp>
#include <talyx/node/network/peer_budgets.hpp>
#include <talyx/node/network/socket_address.hpp>
#include <talyx/node/network/transport_error.hpp>

namespace talyx::node::network {

// The largest payload length a frame header may announce before anything else is checked.
inline constexpr std::size_t kMaxStreamPayload = 4'000'000;
// The largest a connection may announce before its handshake is complete: a Version with ample
// room for its two texts. Anything longer is not a handshake frame and is never buffered.
inline constexpr std::size_t kMaxHandshakePayload = 4'096;

struct TransportTimeouts {
    // Separately for a frame's header and for its payload.
    std::chrono::steady_clock::duration read = std::chrono::seconds(60);
    // For the peer to take any byte of a frame, once the connection's write turn has come.
    std::chrono::steady_clock::duration write = std::chrono::seconds(60);
    // The pace an announced payload must keep (see kMinFrameBytesPerSecond).
    std::chrono::steady_clock::duration frame_grace = kFrameGrace;
    std::size_t min_frame_bytes_per_second = kMinFrameBytesPerSecond;
    // Shared by the connections whose partly received frames it bounds.
    std::shared_ptr<SharedBudget> frames_in_transit = node_budgets().frames_in_transit;
};

// What a connection's reader does with a frame that has arrived whole, before it is decoded:
// given the frame's type and size, it may wait, for instance for room to handle the message. The
// frame keeps its room in transit meanwhile, so what waits here is still counted.
using FrameAdmission =
    std::function<boost::asio::awaitable<void>(std::uint8_t type, std::size_t frame_bytes)>;

// A received message and the size of the frame it came in.
struct ReceivedFrame {
    NetworkMessage message;
    std::size_t frame_bytes = 0;
};

namespace detail {
struct Stream;
}

// Another handle on a connection's write side, for the tasks that write besides its reader.
// Frames from every handle are written whole, one after another.
class ConnectionWriter {
  public:
    boost::asio::awaitable<std::expected<void, TransportError>> send(
        const NetworkMessage& message) const;
    // Writes a frame that is already encoded, such as one taken from an OutboundQueue.
    boost::asio::awaitable<std::expected<void, TransportError>> send_frame(SharedFrame frame) const;
    // Shuts the connection down: pending and later reads and writes fail.
    void disconnect() const;

  private:
    friend class Connection;
    explicit ConnectionWriter(std::shared_ptr<detail::Stream> stream);
    std::shared_ptr<detail::Stream> stream_;
};

// One TCP connection to a peer, reading and writing whole frames. A write during which the peer
// takes nothing for its time-out shuts the connection down, since a half-written frame cannot be
// resumed.
class Connection {
  public:
    Connection(std::shared_ptr<detail::Stream> stream, SocketAddress peer_address);

    const SocketAddress& peer_address() const { return peer_address_; }

    boost::asio::awaitable<std::expected<void, TransportError>> send(
        const NetworkMessage& message) const;
    // The next frame's message. For the connection's one reader only. A header announcing more
    // than `max_payload` bytes fails with MessageTooLarge before any payload is read.
    boost::asio::awaitable<std::expected<NetworkMessage, TransportError>> receive(
        std::size_t max_payload = kMaxStreamPayload) const;
    // The same, with the frame's size. An announced payload waits for room in the connection's
    // frames-in-transit budget before it is read, and must then arrive at the minimum pace; the
    // whole frame goes through `admit` before it is decoded.
    boost::asio::awaitable<std::expected<ReceivedFrame, TransportError>> receive_frame(
        std::size_t max_payload = kMaxStreamPayload, FrameAdmission admit = {}) const;

    ConnectionWriter writer() const { return ConnectionWriter(stream_); }
    void disconnect() const;

  private:
    std::shared_ptr<detail::Stream> stream_;
    SocketAddress peer_address_;
};

// Opens a TCP connection to the address.
boost::asio::awaitable<std::expected<Connection, TransportError>> connect(
    SocketAddress address, TransportTimeouts timeouts = {});

}  // namespace talyx::node::network
