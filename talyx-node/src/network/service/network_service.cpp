// The service's record, its message entry and the operations its arms share.

#include <algorithm>
#include <unordered_set>
#include <variant>

#include <talyx/node/genesis.hpp>
#include <talyx/node/network/network_service.hpp>
#include <talyx/runtime/async/sleep.hpp>
#include <talyx/runtime/log.hpp>

#include "overloaded.hpp"
#include "service_tables.hpp"

namespace talyx::node::network {

namespace {

using boost::asio::awaitable;
using Reply = std::expected<std::optional<NetworkMessage>, ServiceError>;

// std::visit needs one return type from all the arms, so an arm that has its reply already,
// without waiting, is wrapped in a coroutine here.
awaitable<Reply> ready(Reply reply) {
    co_return reply;
}

// Adapts an arm that yields only success or an error: success becomes an empty reply and the error
// is passed on. The awaitable is moved because it cannot be copied.
awaitable<Reply> as_reply(awaitable<std::expected<void, ServiceError>> arm) {
    auto done = co_await std::move(arm);
    if (!done) {
        co_return std::unexpected(std::move(done).error());
    }
    co_return Reply{};
}

}  // namespace

// The community service is built from the member clock_, because the parameter has been moved from
// by then. Members are initialised in the order of their declaration, so clock_ has to stay
// declared ahead of community_ in the class.
NetworkService::NetworkService(NodeHandle node, PeerManager peers, primitives::NetworkKind network,
                               ServiceTimings timings, MonotonicSource clock,
                               community::CommunityLimits community_limits)
    : node_(std::move(node)),
      peers_(std::move(peers)),
      network_(network),
      genesis_hash_(genesis::genesis_block(network).hash()),
      timings_(timings),
      clock_(std::move(clock)),
      community_(
          community::CommunityService::create(clock_, runtime::unix_seconds, community_limits)),
      tables_(std::make_unique<Tables>(community_limits.seen_nonces)) {}

// Defined here, where Tables is a complete type, because destroying the unique_ptr in tables_
// requires it.
NetworkService::~NetworkService() = default;

void NetworkService::set_guard(std::shared_ptr<const GuardHook> hook) {
    guard_hook_ = std::move(hook);
}

// Returns the reply of the arm for the message's type; an empty one means there is nothing to
// answer. The named arms win over the generic last one because a non-template overload is
// preferred when both match equally, so a message type added without its own arm is silently
// ignored.
awaitable<Reply> NetworkService::handle_message(NetworkMessage message, PeerId sender) {
    // A peer let go keeps its connection only until what was queued for it is written; what it
    // still sends meanwhile would be work for nothing (answers built and then dropped).
    if (!co_await peers_.get_peer(sender)) {
        co_return Reply{};
    }
    // Each arm is called here and awaited at once, so the references into `message` stay good.
    co_return co_await std::visit(
        Overloaded{
            [&](message::GetTip&) { return on_get_tip(); },
            [&](message::Tip& m) { return on_tip(m.tip, sender); },
            [&](message::GetBlock& m) { return on_get_block(m.hash); },
            [&](message::Block& m) { return as_reply(handle_block(std::move(m.block), sender)); },
            [&](message::Tx& m) { return on_tx(std::move(m.tx), sender); },
            [&](message::GetPeers&) { return on_get_peers(sender); },
            [&](message::Inv& m) { return on_inv(std::move(m.items), sender); },
            [&](message::GetData& m) { return on_get_data(std::move(m.items), sender); },
            [&](message::NotFound& m) { return on_not_found(std::move(m.items), sender); },
            [&](message::GetHeaders& m) { return on_get_headers(m.start, m.max_count, sender); },
            [&](message::Headers& m) { return on_headers(std::move(m.headers), sender); },
            [&](message::FeeFilter& m) { return on_fee_filter(m.fee_rate, sender); },
            [&](message::Reject& m) { return ready(on_reject(m, sender)); },
            [&](message::ChatMessage& m) { return on_chat_message(std::move(m.payload), sender); },
            [&](message::ChatBan& m) { return on_chat_ban(std::move(m.payload), sender); },
            [&](message::UsernameAnnounce& m) {
                return on_username_announce(std::move(m.payload), sender);
            },
            // The handshake, address lists and compact blocks have no arm here.
            [](auto&) { return ready(Reply{}); },
        },
        message);
}

// Height and hash are read under one guard, so they describe the same tip. With no best block the
// result is height 0 with a default Hash256, so the height alone does not tell an empty chain from
// one at height 0.
awaitable<LocalTip> NetworkService::local_tip() {
    auto node = co_await node_->read();
    const ChainState& chain = node->chain_state();
    co_return LocalTip{chain.best_height().value_or(0),
                       chain.best_block_hash().value_or(Hash256{})};
}

// Clears what the service keeps for the connection, one table at a time, with each guard released
// before the next is taken. Its block requests go last, since handing them to other peers involves
// sending.
awaitable<void> NetworkService::peer_disconnected(PeerId peer) {
    {
        auto filters = co_await tables_->fee_filters.write();
        filters->erase(peer);
    }
    {
        auto strikes = co_await tables_->tx_strikes.lock();
        strikes->forget(peer);
    }
    tables_->relay_allowances.lock()->forget(peer);
    co_await note_orphan_refusal(peer, false);
    BlockRequests::Released released;
    {
        auto requests = tables_->requests.lock();
        released = requests->release_peer(peer);
    }
    if (released.count > 0) {
        TALYX_INFO(kServiceTarget,
                   "BLOCK_REQUESTS_RELEASED: peer={}, count={}, reason=disconnected",
                   to_string(peer), released.count);
        co_await dispatch_pending_elsewhere({peer});
    }
}

// Keeps two views of the same announcements: last maps a hash to its newest time, and order lists
// each announcement by age for expiry. With a 60 s window and a hash recorded at 0 s and 50 s, a
// record at 60 s drops the first order entry but keeps the hash; one at 110 s removes it.
void RelayTimes::record(const Hash256& hash, TimePoint now,
                        std::chrono::steady_clock::duration window) {
    last.insert_or_assign(hash, now);
    order.emplace_back(now, hash);
    // The entry just added has age zero, so with a positive window the loop stops there at the
    // latest and front() never meets an empty queue. Times must not run backwards, or older
    // entries could sit behind newer ones.
    while (now - order.front().first >= window) {
        const auto& [instant, old] = order.front();
        // A hash announced again since keeps its newer time.
        if (auto entry = last.find(old); entry != last.end() && entry->second == instant) {
            last.erase(entry);
        }
        // Popped last, because instant and old are references into this front entry.
        order.pop_front();
    }
}

awaitable<bool> NetworkService::was_relayed_recently(const Hash256& hash) {
    auto relayed = co_await tables_->relayed.read();
    co_return relayed->announced_since(hash, clock_() - kRelayWindow);
}

awaitable<void> NetworkService::mark_relayed(const Hash256& hash) {
    const auto now = clock_();
    auto relayed = co_await tables_->relayed.write();
    // Recording also removes expired entries, so even a hash that is already present needs the
    // write guard.
    relayed->record(hash, now, kRelayWindow);
}

awaitable<std::expected<std::uint64_t, ServiceError>> NetworkService::broadcast_transaction(
    primitives::Transaction tx, std::optional<PeerId> excluded) {
    // Taken before tx is moved into the relay message, since the log line below still needs it.
    const Hash256 txid = tx.txid();
    message::Tx relay{std::move(tx)};
    const std::size_t count = excluded ? co_await peers_.broadcast_except(*excluded, relay)
                                       : co_await peers_.broadcast(relay);
    if (count > 0) {
        TALYX_INFO(kServiceTarget, "TX_BROADCAST: txid={}, peers={}", txid.short_hex(), count);
    }
    co_return count;
}

// Returns true when no local failure is left pending. The common case is settled under a read
// guard; the write guard is requested only after that one is released, as holding both would make
// the coroutine wait on itself.
awaitable<bool> NetworkService::retry_local_failures() {
    {
        auto node = co_await node_->read();
        if (!node->retry_pending()) {
            co_return true;
        }
    }
    auto node = co_await node_->write();
    if (auto retried = node->retry_local_failures(); !retried) {
        TALYX_DEBUG(kServiceTarget, "LOCAL_FAILURE_RETRY: error={}", retried.error().message());
    }
    // The pending state decides, not the result of the retry, whose error is only logged.
    co_return !node->retry_pending();
}

awaitable<void> NetworkService::release_stalled_requests() {
    // First, so that the tip is asked for below only once the node writes again.
    const bool writing = co_await retry_local_failures();
    // The ids are fetched before the request table is locked, so nothing is awaited while that
    // lock is held.
    const auto connected_ids = co_await peers_.peer_ids();
    const std::unordered_set<PeerId> connected(connected_ids.begin(), connected_ids.end());
    BlockRequests::Released departed;
    BlockRequests::Released timed_out;
    {
        auto requests = tables_->requests.lock();
        // Absent peers go first, so an old request of a departed peer is counted as disconnected
        // and not as a timeout.
        departed = requests->release_absent([&](PeerId peer) { return connected.contains(peer); });
        timed_out = requests->release_older_than(clock_() - timings_.request_timeout);
    }
    if (departed.count > 0) {
        TALYX_INFO(kServiceTarget, "BLOCK_REQUESTS_RELEASED: count={}, reason=disconnected",
                   departed.count);
    }
    if (timed_out.count > 0) {
        TALYX_INFO(kServiceTarget, "BLOCK_REQUESTS_RELEASED: count={}, reason=timeout",
                   timed_out.count);
    }
    // Runs even when nothing was released just now, since hashes may be pending from earlier.
    // Peers that timed out are avoided; departed ones need no mention because they are no longer
    // connected.
    co_await dispatch_pending_elsewhere(std::move(timed_out.peers));
    // The tip poll follows the dispatch because it is skipped unless the request table is idle.
    if (writing) {
        co_await poll_tip_when_idle();
    }
    std::vector<std::pair<PeerId, std::uint64_t>> quiet;
    {
        auto bursts = co_await tables_->orphan_bursts.lock();
        quiet = bursts->end_quiet();
    }
    for (const auto& [peer, count] : quiet) {
        log_orphan_burst(peer, count);
    }
}

// The callback captures this, so the service must outlive the loop.
awaitable<void> NetworkService::release_stalled_requests_every(
    std::chrono::steady_clock::duration interval) {
    co_await runtime::async::every(interval, [this] { return release_stalled_requests(); });
}

awaitable<void> NetworkService::dispatch_pending(PeerId peer) {
    std::vector<Hash256> taken;
    {
        auto requests = tables_->requests.lock();
        // The hashes are claimed for this peer, with the time the time-out is measured from,
        // before anything is sent. A dispatch running alongside thus cannot take the same ones
        // during the send.
        taken = requests->take_for(peer, clock_());
    }
    if (taken.empty()) {
        co_return;
    }
    TALYX_DEBUG(kServiceTarget, "IBD_DISPATCH_PENDING: peer={}, count={}", to_string(peer),
                taken.size());
    std::vector<InvItem> items;
    items.reserve(taken.size());
    for (const Hash256& hash : taken) {
        items.push_back(InvItem{InvType::block, hash});
    }
    // A failed send leaves them in flight until the time-out or the peer's departure.
    (void)co_await peers_.send_to_peer(peer, message::GetData{std::move(items)});
}

// Offers pending hashes to each ready peer outside avoid, and to an avoided one only if there was
// no other. With 1, 2 and 3 ready and avoid {2}, peers 1 and 3 are asked; with all three avoided,
// only the last one listed is.
awaitable<void> NetworkService::dispatch_pending_elsewhere(std::vector<PeerId> avoid) {
    {
        auto requests = tables_->requests.lock();
        if (requests->pending_count() == 0 || requests->free_slots() == 0) {
            co_return;
        }
    }
    std::optional<PeerId> fallback;
    bool dispatched = false;
    for (PeerId id : co_await peers_.peer_ids()) {
        // Looked up afresh in each round, since a peer may leave while an earlier dispatch is
        // awaited.
        auto peer = co_await peers_.get_peer(id);
        if (!peer || peer->state != PeerState::ready) {
            continue;
        }
        if (std::ranges::find(avoid, id) == avoid.end()) {
            co_await dispatch_pending(id);
            // Records that a peer outside avoid was tried, even if it took no hashes.
            dispatched = true;
        } else {
            fallback = id;
        }
    }
    // Only the peers that failed us are left: one of them may answer this time.
    if (!dispatched && fallback) {
        co_await dispatch_pending(*fallback);
    }
}

awaitable<void> NetworkService::poll_tip_when_idle() {
    {
        auto requests = tables_->requests.lock();
        if (!requests->idle()) {
            co_return;
        }
    }
    std::vector<PeerId> ready;
    for (PeerId id : co_await peers_.peer_ids()) {
        auto peer = co_await peers_.get_peer(id);
        if (peer && peer->state == PeerState::ready) {
            ready.push_back(id);
        }
    }
    // Also keeps the modulo below from dividing by zero.
    if (ready.empty()) {
        co_return;
    }
    // Sorting gives the rotation a stable order. With ready ids 4, 7 and 9 and the counter
    // starting at 0, successive polls ask 4, 7, 9 and then 4 again.
    std::ranges::sort(ready);
    const PeerId chosen = ready[tip_polls_++ % ready.size()];
    (void)co_await peers_.send_to_peer(chosen, message::GetTip{});
}

awaitable<void> NetworkService::ban(PeerId peer) {
    // The ban applies to the address, which comes from the peer's record, so nothing is banned
    // once that record is gone.
    auto record = co_await peers_.get_peer(peer);
    if (record) {
        co_await peers_.ban_peer(record->address, kBanDuration);
    }
}

}  // namespace talyx::node::network
