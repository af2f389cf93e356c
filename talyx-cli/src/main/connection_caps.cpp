/*
 * Fits the node's connection caps to the number of descriptors the process may open. The usual
 * caps come from the RPC server and the peer manager; when their sum exceeds what is left after
 * the reserve, outbound peers are served first and the other three share the remainder. The
 * logging variant changes nothing in the result.
 */
#include "main/connection_caps.hpp"

#include <algorithm>

#include <talyx/node/network/peer_manager.hpp>
#include <talyx/rpc/rpc_server.hpp>
#include <talyx/runtime/log.hpp>

namespace talyx::cli {

namespace {

// `wanted`'s part of `room`, shared in proportion among caps that want `shared` in all: at least
// one, at most `wanted`.
std::size_t share(std::size_t wanted, std::uint64_t room, std::uint64_t shared) {
    // Multiplies before dividing, since wanted / shared alone would round down to zero. The floor
    // of one applies even without room, but a cap that was wanted as zero stays zero.
    const std::uint64_t part = shared == 0 ? 0 : room * wanted / shared;
    return std::min<std::size_t>(wanted, std::max<std::uint64_t>(1, part));
}

}  // namespace

std::uint64_t ConnectionCaps::total() const {
    // The first term is widened so that the whole sum is made in 64 bits.
    return std::uint64_t{http_connections} + event_streams + inbound_peers + outbound_peers;
}

ConnectionCaps usual_connection_caps() {
    const rpc::ClientCaps clients = rpc::usual_client_caps();
    const node::network::PeerLimits peers;
    return ConnectionCaps{clients.connections, clients.event_streams, peers.max_inbound,
                          peers.max_outbound};
}

ConnectionCaps fit_connection_caps(const ConnectionCaps& wanted, std::uint64_t descriptor_limit) {
    const std::uint64_t room =
        descriptor_limit > kReservedDescriptors ? descriptor_limit - kReservedDescriptors : 0;
    if (wanted.total() <= room) {
        return wanted;
    }
    ConnectionCaps fitted;
    // With a limit of 256 the room is 256 - 160 = 96. Wanting 100 HTTP connections, 50 streams, 42
    // inbound and 8 outbound peers, the outbound peers keep 8 and leave 88 for the 192 others: 45,
    // 22 and 19.
    fitted.outbound_peers = share(wanted.outbound_peers, room, wanted.outbound_peers);
    // With no room the outbound share is still one; the inner minimum keeps the subtraction from
    // wrapping around.
    const std::uint64_t left = room - std::min<std::uint64_t>(room, fitted.outbound_peers);
    const std::uint64_t shared = wanted.total() - wanted.outbound_peers;
    fitted.http_connections = share(wanted.http_connections, left, shared);
    fitted.event_streams = share(wanted.event_streams, left, shared);
    fitted.inbound_peers = share(wanted.inbound_peers, left, shared);
    return fitted;
}

ConnectionCaps caps_within_descriptor_limit(const ConnectionCaps& wanted,
                                            std::uint64_t descriptor_limit) {
    const ConnectionCaps fitted = fit_connection_caps(wanted, descriptor_limit);
    if (fitted != wanted) {
        TALYX_WARN("talyx_node",
                   "Open-file limit of {} descriptors, {} of them kept for the stores, the log and "
                   "the listeners: connection caps lowered to {} HTTP connections, {} event "
                   "streams, {} inbound and {} outbound peers (from {}, {}, {} and {})",
                   descriptor_limit, kReservedDescriptors, fitted.http_connections,
                   fitted.event_streams, fitted.inbound_peers, fitted.outbound_peers,
                   wanted.http_connections, wanted.event_streams, wanted.inbound_peers,
                   wanted.outbound_peers);
    }
    return fitted;
}

}  // namespace talyx::cli
