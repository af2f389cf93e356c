// Inbound slots held by peers that give nothing: what each peer delivered, and the eviction that
// makes room for a newcomer.

#include <algorithm>

#include <talyx/node/network/peer_manager.hpp>
#include <talyx/runtime/log.hpp>

#include "inbound_eviction.hpp"

namespace talyx::node::network {

boost::asio::awaitable<void> PeerManager::note_delivery(PeerId id, Delivery delivery) {
    auto peers = co_await peers_->write();
    auto found = peers->find(id);
    if (found == peers->end()) {
        co_return;
    }
    (delivery == Delivery::block ? found->second.last_block : found->second.last_tx) = clock_();
}

bool PeerManager::make_inbound_room(PeerTable& peers) const {
    std::vector<EvictionCandidate> inbound;
    for (const auto& [id, entry] : peers) {
        if (!entry.peer.is_outbound) {
            inbound.push_back(EvictionCandidate{
                id, peer_network_key(entry.peer.address.ip), entry.peer.state == PeerState::ready,
                entry.registered_at, entry.last_block, entry.last_tx});
        }
    }
    if (inbound.size() < limits_.max_inbound) {
        return true;
    }
    auto eviction = choose_inbound_eviction(std::move(inbound));
    if (!eviction) {
        return false;
    }
    auto evicted = peers.find(eviction->id);
    // Erased under the same hold of the lock that logs it: each peer is evicted, and logged, once.
    TALYX_INFO("talyx_node::network::manager", "PEER_EVICTED: peer={}, address={}, reason={}",
               to_string(eviction->id), to_string(evicted->second.peer.address),
               eviction_reason_text(eviction->reason));
    end_connection(evicted->second);
    peers.erase(evicted);
    return true;
}

}  // namespace talyx::node::network
