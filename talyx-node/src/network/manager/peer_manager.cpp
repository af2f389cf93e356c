/*
 * Keeps the table of connected peers behind one read-write lock: admits them, passes their
 * handshake messages on and takes them out again. register_peer comes first and hands out the id;
 * set_sender then attaches the queue and disconnect callback that finish_connection and
 * end_connection work through. The coroutines here take the table lock themselves, while
 * limit_refusal works on a table its caller has already locked.
 */
#include <algorithm>

#include <talyx/node/network/handshake.hpp>
#include <talyx/node/network/peer_manager.hpp>

namespace talyx::node::network {

PeerManager::PeerManager(std::string network_id, PeerLimits limits, MonotonicSource clock)
    : network_id_(std::move(network_id)),
      limits_(limits),
      clock_(std::move(clock)),
      peers_(std::make_shared<runtime::async::RwLock<PeerTable>>()),
      bans_(std::make_shared<runtime::async::RwLock<BanTable>>()),
      disconnects_(std::make_shared<runtime::async::Mutex<DisconnectHistory>>()) {}

boost::asio::awaitable<std::expected<PeerId, NetworkError>> PeerManager::register_peer(
    SocketAddress address, bool is_outbound) {
    // Checked before the table is touched, so that a banned address cannot cause an eviction in
    // make_inbound_room.
    if (co_await is_banned(address.ip)) {
        co_return std::unexpected(network_error::Banned{});
    }
    PeerId id;
    {
        // One hold of the write lock covers the limit checks and the insertion, so two
        // registrations cannot both take the last slot. It ends with this block because
        // remove_peer below takes the lock itself.
        auto peers = co_await peers_->write();
        // This goes before make_inbound_room: a newcomer refused for its subnet must not cost
        // another peer its slot.
        if (auto refusal = limit_refusal(*peers, address, is_outbound)) {
            co_return std::unexpected(std::move(*refusal));
        }
        if (!is_outbound && !make_inbound_room(*peers)) {
            co_return std::unexpected(network_error::InboundLimitReached{limits_.max_inbound});
        }
        Peer peer = Peer::create(address, is_outbound);
        // Ids come from the clock; two registrations in one tick must not share one.
        while (peers->contains(peer.id)) {
            // With ids 7 and 8 taken, a new 7 becomes 9.
            ++peer.id.value;
        }
        id = peer.id;
        // There is no sender until set_sender, and the clock reading starts the handshake timeout
        // that sweep applies.
        peers->emplace(id, Entry{std::move(peer), std::nullopt, clock_(), {}, {}});
    }
    // A ban set after the first check may have missed this entry when it disconnected the IP.
    if (co_await is_banned(address.ip)) {
        co_await remove_peer(id);
        co_return std::unexpected(network_error::Banned{});
    }
    co_return id;
}

std::optional<NetworkError> PeerManager::limit_refusal(const PeerTable& peers,
                                                       const SocketAddress& address,
                                                       bool is_outbound) const {
    auto count = [&](auto predicate) {
        return static_cast<std::size_t>(std::ranges::count_if(
            peers, [&](const auto& item) { return predicate(item.second.peer); }));
    };
    if (is_outbound) {
        if (count([](const Peer& peer) { return peer.is_outbound; }) >= limits_.max_outbound) {
            return network_error::OutboundLimitReached{};
        }
        return std::nullopt;
    }
    std::string subnet = peer_subnet_key(address.ip);
    if (count([&](const Peer& peer) {
            return !peer.is_outbound && peer_subnet_key(peer.address.ip) == subnet;
        }) >= limits_.max_per_subnet) {
        return network_error::SubnetLimitReached{limits_.max_per_subnet};
    }
    return std::nullopt;
}

// The entry may have been evicted, swept or removed since register_peer; then the sender is not
// stored and PeerNotFound tells the caller.
boost::asio::awaitable<std::expected<void, NetworkError>> PeerManager::set_sender(
    PeerId id, PeerSender sender) {
    auto peers = co_await peers_->write();
    auto found = peers->find(id);
    if (found == peers->end()) {
        co_return std::unexpected(network_error::PeerNotFound{id});
    }
    found->second.sender = std::move(sender);
    co_return std::expected<void, NetworkError>{};
}

// Works on the entry itself under the write lock. A failed step leaves the entry in the table
// untouched by touch(), so ending the connection is up to the caller. On success the optional
// message is handed back to the caller.
boost::asio::awaitable<std::expected<std::optional<NetworkMessage>, NetworkError>>
PeerManager::handle_handshake_message(PeerId id, NetworkMessage message) {
    auto peers = co_await peers_->write();
    auto found = peers->find(id);
    if (found == peers->end()) {
        co_return std::unexpected(network_error::PeerNotFound{id});
    }
    Peer& peer = found->second.peer;
    auto step = process_handshake_message(network_id_, peer, message);
    if (!step) {
        co_return std::unexpected(std::move(step).error());
    }
    peer.touch();
    co_return std::move(*step);
}

// Only forgets the entry: neither the queue nor the disconnect callback is used, unlike in
// disconnect_peer. An unknown id changes nothing.
boost::asio::awaitable<void> PeerManager::remove_peer(PeerId id) {
    auto peers = co_await peers_->write();
    peers->erase(id);
}

boost::asio::awaitable<void> PeerManager::disconnect_peer(PeerId id) {
    auto peers = co_await peers_->write();
    auto found = peers->find(id);
    if (found != peers->end()) {
        end_connection(found->second);
        peers->erase(found);
    }
}

// The gentler form of disconnect_peer: frames already queued can still go out.
boost::asio::awaitable<void> PeerManager::finish_peer(PeerId id) {
    auto peers = co_await peers_->write();
    auto found = peers->find(id);
    if (found != peers->end()) {
        finish_connection(found->second);
        peers->erase(found);
    }
}

// finish() puts an end mark behind the queued frames, so the disconnect callback is not called
// here. Without a queue there is nothing to drain and the connection ends at once.
void PeerManager::finish_connection(const Entry& entry) {
    if (entry.sender && entry.sender->queue) {
        entry.sender->queue->finish();
        return;
    }
    end_connection(entry);
}

// Closes the queue, dropping its waiting frames, before calling disconnect. The entry stays in the
// table: callers erase it under the same lock.
void PeerManager::end_connection(const Entry& entry) {
    if (!entry.sender) {
        return;
    }
    if (entry.sender->queue) {
        entry.sender->queue->close();
    }
    if (entry.sender->disconnect) {
        entry.sender->disconnect();
    }
}

// Returns a copy, which stays usable after the lock is released but does not follow later changes
// to the entry.
boost::asio::awaitable<std::optional<Peer>> PeerManager::get_peer(PeerId id) {
    auto peers = co_await peers_->read();
    auto found = peers->find(id);
    if (found == peers->end()) {
        co_return std::nullopt;
    }
    co_return found->second.peer;
}

boost::asio::awaitable<std::vector<PeerId>> PeerManager::peer_ids() {
    auto peers = co_await peers_->read();
    std::vector<PeerId> ids;
    ids.reserve(peers->size());
    for (const auto& [id, entry] : *peers) {
        ids.push_back(id);
    }
    co_return ids;
}

boost::asio::awaitable<std::size_t> PeerManager::ready_peer_count() {
    auto peers = co_await peers_->read();
    co_return static_cast<std::size_t>(std::ranges::count_if(
        *peers, [](const auto& item) { return item.second.peer.state == PeerState::ready; }));
}

boost::asio::awaitable<ReadyPeerDirections> PeerManager::ready_peer_directions() {
    auto peers = co_await peers_->read();
    ReadyPeerDirections directions;
    for (const auto& [id, entry] : *peers) {
        if (entry.peer.state == PeerState::ready) {
            ++(entry.peer.is_outbound ? directions.outbound : directions.inbound);
        }
    }
    co_return directions;
}

boost::asio::awaitable<std::vector<SocketAddress>> PeerManager::ready_peer_addresses() {
    auto peers = co_await peers_->read();
    std::vector<SocketAddress> addresses;
    for (const auto& [id, entry] : *peers) {
        if (entry.peer.state == PeerState::ready) {
            addresses.push_back(entry.peer.address);
        }
    }
    co_return addresses;
}

// Entries still in their handshake match too, unlike in ready_peer_addresses.
boost::asio::awaitable<bool> PeerManager::is_connected(SocketAddress address) {
    auto peers = co_await peers_->read();
    co_return std::ranges::any_of(
        *peers, [&](const auto& item) { return item.second.peer.address == address; });
}

}  // namespace talyx::node::network
