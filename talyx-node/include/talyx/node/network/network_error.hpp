/*
 * Gathers the ways in which connecting or sending to a peer can fail into one error type. Each
 * case is a small type of its own: some carry an id or a limit, some wrap the error of a lower
 * layer, some are a fixed text. Callers test for a case with is, or ask peer_departed whether a
 * failed send merely met a peer on its way out.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include <talyx/node/network/handshake.hpp>
#include <talyx/node/network/peer.hpp>
#include <talyx/node/network/transport_error.hpp>
#include <talyx/runtime/error.hpp>

namespace talyx::node::network {

namespace network_error {

struct PeerNotFound {
    static constexpr std::string_view debug_name = "PeerNotFound";
    PeerId id;
    // std::tie returns references into this error, so the tuple must not outlive it.
    auto debug_values() const { return std::tie(id); }
    std::string message() const;
    bool operator==(const PeerNotFound&) const = default;
};

struct PeerNotReady {
    static constexpr std::string_view debug_name = "PeerNotReady";
    PeerId id;
    auto debug_values() const { return std::tie(id); }
    std::string message() const;
    bool operator==(const PeerNotReady&) const = default;
};

// The tag has to be declared before the alias that uses it. Wrapping keeps the TransportError as a
// typed value, where Send below has only text.
TALYX_ERROR_TAG(Transport, "transport error: ");
using Transport = runtime::WrappedVariant<TransportTag, TransportError>;

TALYX_ERROR_TAG(Handshake, "handshake error: ");
using Handshake = runtime::WrappedVariant<HandshakeTag, HandshakeError>;

TALYX_ERROR_TAG(Send, "send error: ");
using Send = runtime::TextVariant<SendTag>;

TALYX_ERROR_TAG(Banned, "peer is banned");
using Banned = runtime::UnitVariant<BannedTag>;

TALYX_ERROR_TAG(OutboundLimitReached, "outbound peer limit reached");
using OutboundLimitReached = runtime::UnitVariant<OutboundLimitReachedTag>;

struct SubnetLimitReached {
    static constexpr std::string_view debug_name = "SubnetLimitReached";
    std::uint64_t limit = 0;
    auto debug_values() const { return std::tie(limit); }
    std::string message() const;
    bool operator==(const SubnetLimitReached&) const = default;
};

struct InboundLimitReached {
    static constexpr std::string_view debug_name = "InboundLimitReached";
    std::uint64_t limit = 0;
    auto debug_values() const { return std::tie(limit); }
    std::string message() const;
    bool operator==(const InboundLimitReached&) const = default;
};

}  // namespace network_error

// A struct rather than an alias, so that it is a distinct type; the inherited constructors let it
// be built just like its base.
struct NetworkError
    : runtime::ErrorEnum<network_error::PeerNotFound, network_error::PeerNotReady,
                         network_error::Transport, network_error::Handshake, network_error::Send,
                         network_error::Banned, network_error::OutboundLimitReached,
                         network_error::SubnetLimitReached, network_error::InboundLimitReached> {
    using ErrorEnum::ErrorEnum;
};

// The error of a send to a peer that has left, or is being let go: no fault of ours.
inline bool peer_departed(const NetworkError& error) {
    // Meant for errors of a send only: a Transport or Banned error gives false.
    return error.is<network_error::PeerNotFound>() || error.is<network_error::PeerNotReady>() ||
           error.is<network_error::Send>();
}

}  // namespace talyx::node::network
