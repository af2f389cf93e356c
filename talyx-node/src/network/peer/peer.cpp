/*
 * Builds the record of a new connection, refreshes its last-seen time and gives ids and states
 * their text. A peer starts in connecting, with the fields learned from its Version message still
 * empty.
 */
#include <fmt/format.h>

#include <talyx/node/network/peer.hpp>
#include <talyx/runtime/clock.hpp>

namespace talyx::node::network {

std::string to_string(PeerId id) {
    return fmt::format("PeerId({})", id.value);
}

std::string_view debug_variant_name(PeerState state) {
    switch (state) {
        case PeerState::connecting:
            return "Connecting";
        case PeerState::version_received:
            return "VersionReceived";
        case PeerState::ready:
            return "Ready";
    }
    // Reached when the value is none of the enumerators, as after a cast from a number.
    return {};
}

Peer Peer::create(const SocketAddress& address, bool is_outbound) {
    std::uint64_t now = runtime::unix_seconds();
    // The single reading above makes connected_at and last_seen equal at the start.
    return Peer{.id = PeerId{runtime::unix_nanos()},
                .address = address,
                .is_outbound = is_outbound,
                .state = PeerState::connecting,
                .connected_at = now,
                .last_seen = now,
                .network = std::nullopt,
                .protocol_version = std::nullopt,
                .best_height = std::nullopt};
}

void Peer::touch() {
    last_seen = runtime::unix_seconds();
}

}  // namespace talyx::node::network
