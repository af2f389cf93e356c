#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include <talyx/node/network/codec.hpp>
#include <talyx/runtime/error.hpp>

namespace talyx::node::network {

// What kind of input or output failure a transport error reports. A reset covers every way the
// peer's side dropped the connection (reset, aborted, broken pipe).
enum class IoKind : std::uint8_t { timed_out, unexpected_eof, write_zero, connection_reset, other };

std::string_view debug_variant_name(IoKind kind);

namespace transport_error {

using runtime::debug::field;

struct Io {
    static constexpr std::string_view debug_name = "Io";
    IoKind kind = IoKind::other;
    std::string text;
    auto debug_fields() const { return std::tuple{field("kind", kind), field("text", text)}; }
    std::string message() const { return "IO error: " + text; }
    bool operator==(const Io&) const = default;
};

TALYX_ERROR_TAG(Message, "message error: ");
using Message = runtime::WrappedVariant<MessageTag, CodecError>;

TALYX_ERROR_TAG(ConnectionClosed, "connection closed");
using ConnectionClosed = runtime::UnitVariant<ConnectionClosedTag>;

struct MessageTooLarge {
    static constexpr std::string_view debug_name = "MessageTooLarge";
    std::size_t size = 0;
    std::size_t max = 0;
    auto debug_fields() const { return std::tuple{field("size", size), field("max", max)}; }
    std::string message() const;
    bool operator==(const MessageTooLarge&) const = default;
};

// An announced payload that did not keep the minimum pace.
struct FrameTooSlow {
    static constexpr std::string_view debug_name = "FrameTooSlow";
    std::size_t received = 0;
    std::size_t announced = 0;
    auto debug_fields() const {
        return std::tuple{field("received", received), field("announced", announced)};
    }
    std::string message() const;
    bool operator==(const FrameTooSlow&) const = default;
};

}  // namespace transport_error

struct TransportError
    : runtime::ErrorEnum<transport_error::Io, transport_error::Message,
                         transport_error::ConnectionClosed, transport_error::MessageTooLarge,
                         transport_error::FrameTooSlow> {
    using ErrorEnum::ErrorEnum;
};

// A failure of a connection that the peer has left, or this side has closed: no fault of ours.
bool peer_left(const TransportError& error);

}  // namespace talyx::node::network
