#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <talyx/node/network/message.hpp>
#include <talyx/node/network/peer.hpp>
#include <talyx/runtime/error.hpp>

namespace talyx::node::network {

namespace handshake_error {

using runtime::debug::field;

struct VersionMismatch {
    static constexpr std::string_view debug_name = "VersionMismatch";
    std::uint32_t expected = 0;
    std::uint32_t actual = 0;
    auto debug_fields() const {
        return std::tuple{field("expected", expected), field("actual", actual)};
    }
    std::string message() const;
    bool operator==(const VersionMismatch&) const = default;
};

// `actual` is the peer's text; the display text shows it escaped and cut for logs.
struct NetworkMismatch {
    static constexpr std::string_view debug_name = "NetworkMismatch";
    std::string expected;
    std::string actual;
    auto debug_fields() const {
        return std::tuple{field("expected", expected), field("actual", actual)};
    }
    std::string message() const;
    bool operator==(const NetworkMismatch&) const = default;
};

TALYX_ERROR_TAG(Timeout, "handshake timeout");
using Timeout = runtime::UnitVariant<TimeoutTag>;

TALYX_ERROR_TAG(InvalidState, "invalid handshake state");
using InvalidState = runtime::UnitVariant<InvalidStateTag>;

}  // namespace handshake_error

struct HandshakeError
    : runtime::ErrorEnum<handshake_error::VersionMismatch, handshake_error::NetworkMismatch,
                         handshake_error::Timeout, handshake_error::InvalidState> {
    using ErrorEnum::ErrorEnum;
};

// One handshake step for a peer: its Version (checked, recorded, answered with VerAck) or its
// VerAck (the peer becomes Ready). Anything else, or anything out of order, is InvalidState. A
// failed step leaves the record unchanged.
std::expected<std::optional<NetworkMessage>, HandshakeError> process_handshake_message(
    std::string_view network_id, Peer& peer, const NetworkMessage& message);

}  // namespace talyx::node::network
