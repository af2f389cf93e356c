/*
 * Takes a peer from connecting through version_received to ready, one message per call. A matching
 * Version is answered with a VerAck, which is returned for the caller to send; the peer's own
 * VerAck then completes the exchange. Peer::state is the sole memory between calls, so messages
 * must be passed in the order they came.
 */
#include <fmt/format.h>

#include <talyx/node/network/handshake.hpp>
#include <talyx/node/network/peer_text.hpp>

namespace talyx::node::network {

namespace handshake_error {

std::string VersionMismatch::message() const {
    return fmt::format("protocol version mismatch: expected {}, got {}", expected, actual);
}

std::string NetworkMismatch::message() const {
    // The network name is the peer's own text, so it is escaped and cut to length before it enters
    // the message.
    return fmt::format("network mismatch: expected {}, got {}", expected,
                       peer_text_for_log(actual));
}

}  // namespace handshake_error

std::expected<std::optional<NetworkMessage>, HandshakeError> process_handshake_message(
    std::string_view network_id, Peer& peer, const NetworkMessage& message) {
    switch (peer.state) {
        case PeerState::connecting: {
            const auto* version = std::get_if<message::Version>(&message);
            if (version == nullptr) {
                return std::unexpected(handshake_error::InvalidState{});
            }
            const VersionMessage& theirs = version->version;
            if (theirs.protocol_version != kProtocolVersion) {
                return std::unexpected(
                    handshake_error::VersionMismatch{kProtocolVersion, theirs.protocol_version});
            }
            if (theirs.network != network_id) {
                return std::unexpected(
                    handshake_error::NetworkMismatch{std::string(network_id), theirs.network});
            }
            // Written after both checks, so a refused Version leaves the peer in connecting with
            // its fields unchanged.
            peer.protocol_version = kProtocolVersion;
            peer.network = theirs.network;
            peer.best_height = theirs.best_height;
            peer.state = PeerState::version_received;
            return NetworkMessage(message::VerAck{});
        }
        case PeerState::version_received:
            if (!std::holds_alternative<message::VerAck>(message)) {
                return std::unexpected(handshake_error::InvalidState{});
            }
            peer.state = PeerState::ready;
            // Success with nothing to send, as opposed to the error below.
            return std::nullopt;
        case PeerState::ready:
            // Once ready, a repeated Version or VerAck is an InvalidState too.
            break;
    }
    return std::unexpected(handshake_error::InvalidState{});
}

}  // namespace talyx::node::network
