#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <talyx/node/monotonic_source.hpp>
#include <talyx/node/network/block_label.hpp>
#include <talyx/node/network/disconnect_history.hpp>
#include <talyx/node/network/message.hpp>
#include <talyx/node/network/network_error.hpp>
#include <talyx/node/network/outbound_queue.hpp>
#include <talyx/node/network/peer.hpp>
#include <talyx/runtime/async/mutex.hpp>
#include <talyx/runtime/async/rw_lock.hpp>
#include <talyx/runtime/clock.hpp>

namespace talyx::node::network {

struct PeerLimits {
    std::size_t max_outbound = 16;
    std::size_t max_inbound = 117;
    std::size_t max_per_subnet = 4;
    // A peer still short of Ready this long after registering is disconnected by sweep().
    std::chrono::seconds handshake_timeout{60};
    // Beyond this many bans the one that ends soonest makes room.
    std::size_t max_bans = 10'000;
};

// The manager's hold on one connection: the queue its writer drains, and how to end it.
struct PeerSender {
    std::shared_ptr<OutboundQueue> queue;
    std::function<void()> disconnect;
};

// The Ready peers by the side that opened the connection.
struct ReadyPeerDirections {
    std::size_t inbound = 0;
    std::size_t outbound = 0;
    std::size_t total() const { return inbound + outbound; }
    bool operator==(const ReadyPeerDirections&) const = default;
};

// "a.b.c.0" for IPv4, IPv4-mapped IPv6 included; the first three groups and "::" for IPv6
// ("fd00:ab:cd::").
std::string peer_subnet_key(const IpAddress& ip);
// The wider network an address belongs to, for spreading inbound peers across networks:
// "a.b.0.0/16" for IPv4, IPv4-mapped IPv6 included; the first two groups and "::/32" for IPv6.
std::string peer_network_key(const IpAddress& ip);

// What a peer gave us that was valid and new.
enum class Delivery : std::uint8_t { block, transaction };

// The table of connected peers and banned addresses, shared by every user of the network.
// The peer table's lock and the ban table's lock are never held together.
class PeerManager {
  public:
    explicit PeerManager(std::string network_id, PeerLimits limits = {},
                         MonotonicSource clock = runtime::monotonic_now);

    const std::string& network_id() const { return network_id_; }

    // Refuses banned addresses and enforces the limits; the check and the insertion happen under
    // one hold of the table's lock. With every inbound slot taken, an inbound peer is evicted to
    // make room when one is not spared (see inbound_eviction).
    boost::asio::awaitable<std::expected<PeerId, NetworkError>> register_peer(SocketAddress address,
                                                                              bool is_outbound);
    boost::asio::awaitable<std::expected<void, NetworkError>> set_sender(PeerId id,
                                                                         PeerSender sender);
    // Runs the handshake step on the peer's record; success renews last_seen.
    boost::asio::awaitable<std::expected<std::optional<NetworkMessage>, NetworkError>>
    handle_handshake_message(PeerId id, NetworkMessage message);
    // Remembers when the peer last delivered something valid and new; nothing for an unknown
    // peer.
    boost::asio::awaitable<void> note_delivery(PeerId id, Delivery delivery);
    // Forgets the peer; its connection is the caller's.
    boost::asio::awaitable<void> remove_peer(PeerId id);
    // Forgets the peer and ends its connection.
    boost::asio::awaitable<void> disconnect_peer(PeerId id);
    // Forgets the peer and ends its connection once what is queued for it has been written.
    boost::asio::awaitable<void> finish_peer(PeerId id);

    boost::asio::awaitable<std::optional<Peer>> get_peer(PeerId id);
    boost::asio::awaitable<std::vector<PeerId>> peer_ids();
    boost::asio::awaitable<std::size_t> ready_peer_count();
    // Counts both sides in one read of the table.
    boost::asio::awaitable<ReadyPeerDirections> ready_peer_directions();
    boost::asio::awaitable<std::vector<SocketAddress>> ready_peer_addresses();
    boost::asio::awaitable<bool> is_connected(SocketAddress address);

    // Lets the peer go for making the node work for nothing (frames it never finishes, requests
    // it keeps making without reading the answers): its connection ends, and the third such end
    // for one address within an hour bans the address (see DisconnectHistory). The address counts
    // even when the peer has left. A peer that is merely slow to read is never punished.
    boost::asio::awaitable<void> punish_peer(PeerId id, SocketAddress address, std::string reason);
    // Counts one such end for the address without ending anything; true when it earns the ban,
    // which the caller then gives.
    boost::asio::awaitable<bool> count_punished_disconnect(const SocketAddress& address);
    // The addresses with such ends within the hour.
    boost::asio::awaitable<std::size_t> punished_addresses();

    // Queues what the node must send one Ready peer (an answer, a request, a Reject). It fits
    // past the bound where relays are dropped, while the peer's reader waits for it to drain (see
    // OutboundQueue); one that holds more than its share of the node's outbound budget when that
    // is spent is disconnected.
    boost::asio::awaitable<std::expected<void, NetworkError>> send_to_peer(PeerId id,
                                                                           NetworkMessage message);
    // Queues what the node passes on to one Ready peer of its own accord; dropped for a peer
    // whose queue is full, as the broadcasts are.
    boost::asio::awaitable<std::expected<void, NetworkError>> relay_to_peer(PeerId id,
                                                                            NetworkMessage message);
    // The bytes waiting in the peer's outbound queue; nothing for an unknown peer or one without
    // a sender.
    boost::asio::awaitable<std::optional<std::size_t>> queued_bytes(PeerId id);
    // Encodes once and queues the same frame for every Ready peer with a sender; returns how
    // many took it. A peer whose queue is full misses it: counted, and logged at most once a
    // minute per peer.
    boost::asio::awaitable<std::size_t> broadcast(NetworkMessage message);
    boost::asio::awaitable<std::size_t> broadcast_except(PeerId skip, NetworkMessage message);

    // Refuses the address's IP for `duration` and disconnects every peer at that IP once what is
    // already queued for it has been written.
    boost::asio::awaitable<void> ban_peer(SocketAddress address, std::chrono::seconds duration);
    // Drops expired bans and disconnects peers whose handshake ran out of time.
    boost::asio::awaitable<void> sweep();
    // Sweeps every `interval` until the task running it is aborted.
    boost::asio::awaitable<void> sweep_every(std::chrono::steady_clock::duration interval);

  private:
    struct Entry {
        Peer peer;
        std::optional<PeerSender> sender;
        runtime::MonotonicClock::time_point registered_at;
        std::optional<runtime::MonotonicClock::time_point> last_block;
        std::optional<runtime::MonotonicClock::time_point> last_tx;
    };
    using PeerTable = std::unordered_map<PeerId, Entry>;
    using BanTable = std::map<IpAddress, runtime::MonotonicClock::time_point>;

    boost::asio::awaitable<bool> is_banned(const IpAddress& ip);
    std::optional<NetworkError> limit_refusal(const PeerTable& peers, const SocketAddress& address,
                                              bool is_outbound) const;
    // With every inbound slot taken, evicts the inbound peer chosen to make room; false when
    // every one is spared.
    bool make_inbound_room(PeerTable& peers) const;
    enum class Urgency : std::uint8_t { must_send, relay };
    boost::asio::awaitable<std::expected<void, NetworkError>> queue_for(PeerId id,
                                                                        NetworkMessage message,
                                                                        Urgency urgency);
    // Queues the frame for every Ready peer but `skip`; returns how many took it.
    std::size_t deliver(const PeerTable& peers, std::optional<PeerId> skip,
                        const std::expected<SharedFrame, CodecError>& frame,
                        const std::optional<BlockLabel>& block) const;
    // Counts and reports a refused frame, and ends the connection when the node's budget calls
    // for it.
    void refused(PeerId id, const Entry& entry, QueueRefusal refusal) const;
    boost::asio::awaitable<std::size_t> deliver_all(std::optional<PeerId> skip,
                                                    NetworkMessage message, bool label_block);
    static void end_connection(const Entry& entry);
    // Lets the writer send what is queued (a Reject, say) and end the connection after it.
    static void finish_connection(const Entry& entry);

    std::string network_id_;
    PeerLimits limits_;
    MonotonicSource clock_;
    std::shared_ptr<runtime::async::RwLock<PeerTable>> peers_;
    std::shared_ptr<runtime::async::RwLock<BanTable>> bans_;
    std::shared_ptr<runtime::async::Mutex<DisconnectHistory>> disconnects_;
};

}  // namespace talyx::node::network
