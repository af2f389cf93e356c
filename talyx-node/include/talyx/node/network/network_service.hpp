#pragma once

// The node's receiver of peer messages: it answers tip, header, block, data and address
// requests, drives header-first sync, admits and relays transactions and blocks, answers refusals
// with Reject, bans peers that send invalid blocks or headers, and holds the community chat.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <talyx/node/community/community_service.hpp>
#include <talyx/node/monotonic_source.hpp>
#include <talyx/node/network/message_receiver.hpp>
#include <talyx/node/network/outbound_queue.hpp>
#include <talyx/node/network/peer_manager.hpp>
#include <talyx/node/network/service_error.hpp>
#include <talyx/node/node.hpp>
#include <talyx/node/node_handle.hpp>
#include <talyx/runtime/async/rw_lock.hpp>

namespace talyx::node::network {

struct HeldBlock;

// Hands an accepted block and its height to the guard and returns at once.
using GuardHook = std::function<void(const primitives::Block&, std::uint32_t)>;

// How long the service waits on peers; tests shorten it.
struct ServiceTimings {
    // A block asked of a peer and not delivered within this is asked of another peer.
    std::chrono::steady_clock::duration request_timeout = std::chrono::seconds(60);
};

class NetworkService final : public MessageReceiver {
  public:
    static constexpr std::uint32_t kMaxHeaders = 2000;
    static constexpr std::size_t kMaxItemsPerMessage = 50'000;
    static constexpr std::chrono::seconds kRelayWindow{300};
    static constexpr std::chrono::seconds kBanDuration{600};
    // Once this much waits in a peer's outbound queue, the rest of its GetData is NotFound and its
    // GetHeaders goes unanswered: its reader waits from this point (see OutboundQueue), so only
    // requests already in hand can find it, and they build no answers the peer does not take.
    static constexpr std::size_t kServeBudgetBytes = OutboundQueue::kMaxBytes / 2;
    // The most blocks pushed to a peer after its handshake. A peer further behind would hold the
    // newest of them as orphans; it fetches them by header-first sync instead.
    static constexpr std::size_t kMaxPushedBlocks = 500;

    // The community is made with the service, to hold at most `community_limits`; what peers
    // may have judged of its traffic is sized to them.
    NetworkService(NodeHandle node, PeerManager peers, primitives::NetworkKind network,
                   ServiceTimings timings = {}, MonotonicSource clock = runtime::monotonic_now,
                   community::CommunityLimits community_limits = {});
    ~NetworkService() override;
    NetworkService(const NetworkService&) = delete;
    NetworkService& operator=(const NetworkService&) = delete;

    // The peer table the service reads and relays through.
    PeerManager peers() const { return peers_; }
    // The node's one community chat, made with the service.
    std::shared_ptr<community::CommunityService> community() const { return community_; }

    // Set-up, before the service is shared; a second hook replaces the first.
    void set_guard(std::shared_ptr<const GuardHook> hook);

    boost::asio::awaitable<std::expected<std::optional<NetworkMessage>, ServiceError>>
    handle_message(NetworkMessage message, PeerId sender) override;
    boost::asio::awaitable<LocalTip> local_tip() override;
    // Levels heights with the peer (see level_heights).
    boost::asio::awaitable<void> peer_ready(PeerId peer) override;
    // Forgets the peer's fee filter and relay allowance, and gives its unanswered block requests
    // to another peer.
    boost::asio::awaitable<void> peer_disconnected(PeerId peer) override;

    // When the peer is behind by at most `limit` blocks, queues them for it, oldest first; when it
    // is ahead, asks for its tip, whose answer starts header-first sync.
    boost::asio::awaitable<void> level_heights(PeerId peer, std::size_t limit = kMaxPushedBlocks);

    // What the tables that peers' transactions fill hold now, for watching memory.
    struct TransactionTables {
        std::size_t refused = 0;
        std::size_t refused_bytes = 0;
        std::size_t seen = 0;
        std::size_t charged_connections = 0;
    };
    boost::asio::awaitable<TransactionTables> transaction_tables();

    boost::asio::awaitable<std::expected<void, ServiceError>> handle_block(primitives::Block block,
                                                                           PeerId sender);
    // Whether the hash was announced less than 300 seconds ago.
    boost::asio::awaitable<bool> was_relayed_recently(const Hash256& hash);
    // Records the announcement and forgets those 300 seconds old or older.
    boost::asio::awaitable<void> mark_relayed(const Hash256& hash);
    // Queues the transaction for every ready peer but the excluded one; returns how many took it.
    boost::asio::awaitable<std::expected<std::uint64_t, ServiceError>> broadcast_transaction(
        primitives::Transaction tx, std::optional<PeerId> excluded);

    // Gives block requests that have waited past the timeout to another peer, and logs the runs
    // of orphan refusals that grew no further since the last call.
    boost::asio::awaitable<void> release_stalled_requests();
    // Does so every `interval` until the task running it is aborted.
    boost::asio::awaitable<void> release_stalled_requests_every(
        std::chrono::steady_clock::duration interval);

  private:
    struct Tables;
    using Reply = std::expected<std::optional<NetworkMessage>, ServiceError>;

    // Header-first sync.
    boost::asio::awaitable<Reply> on_get_tip();
    boost::asio::awaitable<Reply> on_tip(const TipMessage& tip, PeerId sender);
    boost::asio::awaitable<Reply> on_get_headers(const Hash256& from, std::uint32_t max,
                                                 PeerId sender);
    boost::asio::awaitable<Reply> on_headers(std::vector<BlockHeader> headers, PeerId sender);

    // Inventory, data and peer lists.
    boost::asio::awaitable<Reply> on_get_block(const Hash256& hash);
    boost::asio::awaitable<Reply> on_inv(std::vector<InvItem> items, PeerId sender);
    boost::asio::awaitable<Reply> on_get_data(std::vector<InvItem> items, PeerId sender);
    boost::asio::awaitable<Reply> on_not_found(std::vector<InvItem> items, PeerId sender);
    boost::asio::awaitable<Reply> on_get_peers(PeerId sender);
    boost::asio::awaitable<Reply> on_fee_filter(std::uint64_t rate, PeerId sender);
    Reply on_reject(const message::Reject& reject, PeerId sender);

    boost::asio::awaitable<Reply> on_tx(primitives::Transaction tx, PeerId sender);
    // Counts work the sender made us do for nothing (`what`, in the plural: its invalid
    // transactions, its requests it does not read); past the limit the sender is let go once its
    // answer has been written, or banned for `reason` when it keeps coming back.
    boost::asio::awaitable<void> charge_peer(PeerId sender, std::string_view what,
                                             const std::string& reason);

    // Chat traffic: relayed as received to the other ready peers once the community took it,
    // within what the sender may have judged at all (see RelayAllowances).
    boost::asio::awaitable<Reply> on_chat_message(ChatMessagePayload payload, PeerId sender);
    boost::asio::awaitable<Reply> on_chat_ban(ChatBanPayload vote, PeerId sender);
    boost::asio::awaitable<Reply> on_username_announce(UsernameAnnouncePayload claim,
                                                       PeerId sender);
    // By inventory to the peers whose fee filter our minimum meets, and in full to every other
    // ready peer.
    boost::asio::awaitable<void> relay_transaction(const primitives::Transaction& tx,
                                                   const Hash256& txid, PeerId sender,
                                                   std::uint64_t our_min_fee_rate);

    // Logs the block's arrival; whether it is neither seen nor stored yet.
    boost::asio::awaitable<std::expected<bool, ServiceError>> is_new_block(
        const primitives::Block& block, const Hash256& hash, PeerId sender);
    // Gives `run` in chain order to the node, then the blocks held for the last one settled
    // (`arrived` when `run` is empty) as they come, in turns of the write lock; after each turn
    // answers its blocks. The next blocks are asked of `sender` as held ones make room.
    boost::asio::awaitable<void> accept_blocks(std::vector<HeldBlock> run, Hash256 arrived,
                                               PeerId sender);
    // What became of a block given to the node.
    struct Applied;
    static Applied apply_block(Node& node, const primitives::Block& block, const Hash256& hash,
                               std::uint32_t height, PeerId sender);
    // A refusal with Reject and a block at fault with a ban, a stored block with its relay.
    boost::asio::awaitable<void> answer_blocks(std::span<const HeldBlock> blocks,
                                               std::span<const Applied> applied,
                                               std::span<const std::uint32_t> heights);
    boost::asio::awaitable<void> refuse_block(const Hash256& hash, const NodeError& refusal,
                                              PeerId sender);
    struct RelayedBlock {
        const primitives::Block* block;
        Hash256 hash;
        std::uint32_t height = 0;
        PeerId sender;
    };
    // Records the delivery, shows the guard each block, and announces those not announced lately
    // to every peer but their sender.
    boost::asio::awaitable<void> relay_blocks(std::span<const RelayedBlock> blocks);
    // Asks `peer` for as many waiting blocks as it has room for.
    boost::asio::awaitable<void> dispatch_pending(PeerId peer);
    // Shares the waiting blocks among the ready peers not in `avoid`, or asks one of those when
    // no other is left.
    boost::asio::awaitable<void> dispatch_pending_elsewhere(std::vector<PeerId> avoid);
    boost::asio::awaitable<void> ban(PeerId peer);
    // Counts a block refused for the sender's orphan limit, or ends the sender's run of them.
    boost::asio::awaitable<void> note_orphan_refusal(PeerId peer, bool refused);
    struct OrphanRefusal {
        PeerId peer;
        bool refused = false;
    };
    // The same for the outcomes of a run of blocks, in order, under one turn of the table;
    // whether each refusal began its peer's burst.
    boost::asio::awaitable<std::vector<bool>> note_orphan_refusals(
        std::span<const OrphanRefusal> outcomes);
    // After a failure of the node's own: the blocks in hand go unapplied, and every request is
    // forgotten, so that header sync asks for them again once writes work.
    void drop_blocks(std::size_t unapplied);
    // Has the node try again what a failure of its own left; whether nothing is left.
    boost::asio::awaitable<bool> retry_local_failures();
    // Logs a run of orphan refusals once, with its count.
    static void log_orphan_burst(PeerId peer, std::uint64_t count);
    // Asks one ready peer, in turn, for its tip while no block is being fetched, so that a node
    // that fell behind notices.
    boost::asio::awaitable<void> poll_tip_when_idle();

    NodeHandle node_;
    PeerManager peers_;
    primitives::NetworkKind network_;
    // Carries no proof of work of its own; peers answer with it when they start from the beginning.
    Hash256 genesis_hash_;
    ServiceTimings timings_;
    MonotonicSource clock_;
    std::shared_ptr<const GuardHook> guard_hook_;
    std::shared_ptr<community::CommunityService> community_;
    std::unique_ptr<Tables> tables_;
    std::atomic<std::uint64_t> tip_polls_{0};
};

}  // namespace talyx::node::network
