/*
 * Feeds a peer's address list into the shared discovery state, after charging its whole length to
 * the connection's allowance.
 */
#include "p2p/peer_lists.hpp"

#include <algorithm>
#include <span>

#include <talyx/runtime/log.hpp>

namespace talyx::cli::p2p {

using namespace node::network;

namespace {

constexpr std::size_t kBatch = 64;

}  // namespace

void take_peer_list(const message::Peers& list, const SocketAddress& peer,
                    const SocketAddress& listen_address, SharedDiscovery& discovery,
                    AddressAllowance& allowance) {
    const std::span<const SocketAddress> addresses = list.addresses;
    // Charged before the lock is touched, so a list over the allowance costs the other connections
    // nothing.
    if (!allowance.take(addresses.size())) {
        TALYX_DEBUG("talyx_node::p2p", "PEERS_DROPPED: peer={}, count={}: over its allowance",
                    to_string(peer), addresses.size());
        return;
    }
    // The lock is released between batches. A list of 150 addresses is learnt as 64, 64 and 22; an
    // empty one never takes the lock.
    for (std::size_t at = 0; at < addresses.size(); at += kBatch) {
        std::lock_guard lock(discovery.mutex);
        discovery.discovery.learn(addresses.subspan(at, std::min(kBatch, addresses.size() - at)),
                                  listen_address);
    }
    TALYX_INFO("talyx_node::p2p", "PEERS_RECEIVED: peer={}, count={}", to_string(peer),
               addresses.size());
}

}  // namespace talyx::cli::p2p
