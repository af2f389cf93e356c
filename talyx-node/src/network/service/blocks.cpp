// Blocks from peers: the next sync requests, acceptance, refusal with bans, relay.

#include <algorithm>
#include <chrono>
#include <iterator>
#include <span>

#include <talyx/consensus/block_contents.hpp>
#include <talyx/node/network/network_service.hpp>
#include <talyx/node/network/reject_code.hpp>
#include <talyx/runtime/log.hpp>
#include <talyx/runtime/utf8.hpp>

#include "service_tables.hpp"

namespace talyx::node::network {

namespace {

using boost::asio::awaitable;

// Whether the block itself is at fault, as opposed to our own storage or state, or a limit that
// an honest peer can run into (a full orphan pool, the forks kept per height, a deep fork).
bool blames_sender(const NodeError& error) {
    using namespace node_error;
    if (error.is<Validation>() || error.is<Protocol>() || error.is<Consensus>() ||
        error.is<Checkpoint>()) {
        return true;
    }
    if (const auto* fork = error.get_if<Fork>()) {
        return fork->inner.is<fork_error::OrphanProofOfWorkInvalid>() ||
               fork->inner.is<fork_error::OrphanTargetTooEasy>();
    }
    return false;
}

// The sender already holds its share of the orphan pool: what a peer pushing a branch we cannot
// link yet runs into, once per block.
bool is_orphan_limit(const NodeError& error) {
    const auto* fork = error.get_if<node_error::Fork>();
    return fork != nullptr && fork->inner.is<fork_error::TooManyOrphansFromPeer>();
}

// The longest a run of blocks keeps the node's write lock before letting others in.
constexpr std::chrono::milliseconds kAcceptTurn{50};

}  // namespace

struct NetworkService::Applied {
    std::optional<NodeError> refusal;
    // As opposed to waiting in the orphan pool, which is not ours to vouch for yet.
    bool stored = false;
};

NetworkService::Applied NetworkService::apply_block(Node& node, const primitives::Block& block,
                                                    const Hash256& hash, std::uint32_t height,
                                                    PeerId sender) {
    const std::string hash_text = hash.short_hex();
    const ChainState& chain = node.chain_state();
    const std::uint32_t height_before = chain.best_height().value_or(0);
    TALYX_INFO(kServiceTarget, "BLOCK_VALIDATE_START: hash={}, height={}", hash_text, height);
    TALYX_INFO(kServiceTarget, "BLOCK_LOCAL_STATE_BEFORE: local_height={}, local_hash={}",
               height_before, chain.best_block_hash().value_or(Hash256{}).short_hex());
    Applied applied;
    if (auto processed = node.process_block(block, to_string(sender)); !processed) {
        applied.refusal = std::move(processed).error();
        if (applied.refusal->is<node_error::AlreadyStored>()) {
            // Stored since it was looked up, as the child of a parent that came meanwhile.
            TALYX_INFO(kServiceTarget, "BLOCK_ALREADY_STORED: hash={}, height={}", hash_text,
                       height);
        } else if (is_orphan_limit(*applied.refusal)) {
            TALYX_DEBUG(kServiceTarget, "BLOCK_APPLY_FAILED: hash={}, height={}, peer={}, error={}",
                        hash_text, height, to_string(sender), applied.refusal->message());
        } else {
            TALYX_ERROR(kServiceTarget, "BLOCK_APPLY_FAILED: hash={}, height={}, peer={}, error={}",
                        hash_text, height, to_string(sender), applied.refusal->message());
        }
        return applied;
    }
    const std::uint32_t height_after = chain.best_height().value_or(0);
    if (height_before >= height_after) {
        TALYX_INFO(kServiceTarget,
                   "BLOCK_ACCEPTED_ORPHAN: hash={}, block_height={}, chain_height={}, peer={}",
                   hash_text, height, height_after, to_string(sender));
    } else {
        TALYX_INFO(kServiceTarget, "BLOCK_APPLIED: hash={}, chain_height={}->{}, peer={}",
                   hash_text, height_before, height_after, to_string(sender));
    }
    TALYX_DEBUG(kServiceTarget, "BLOCK_LOCAL_STATE_AFTER: local_height={}, local_hash={}",
                height_after, chain.best_block_hash().value_or(Hash256{}).short_hex());
    // Asking the pool spares a database read per block.
    applied.stored = !node.is_orphan(hash);
    return applied;
}

awaitable<std::expected<void, ServiceError>> NetworkService::handle_block(primitives::Block block,
                                                                          PeerId sender) {
    const Hash256 hash = block.hash();
    // Whatever this block turns out to be, its request is answered: the sender may take more. A
    // block that came before its parent waits for it, still counted in the window.
    bool held = false;
    {
        auto requests = tables_->requests.lock();
        if (requests->arrived(hash)) {
            const std::uint64_t bytes = consensus::block_size(block.transactions);
            requests->note_block_bytes(bytes);
            if (requests->should_hold(block.header.prev_block_hash, bytes)) {
                requests->hold(HeldBlock{std::move(block), hash, sender, bytes});
                held = true;
            }
        }
    }
    co_await dispatch_pending(sender);
    if (held) {
        TALYX_INFO(kServiceTarget, "BLOCK_HELD_FOR_PARENT: hash={}, peer={}", hash.short_hex(),
                   to_string(sender));
        co_return std::expected<void, ServiceError>{};
    }

    auto fresh = co_await is_new_block(block, hash, sender);
    std::vector<HeldBlock> run;
    if (fresh && *fresh) {
        run.push_back(HeldBlock{std::move(block), hash, sender});
    }
    // Accepted or not, the blocks that waited for it go next.
    co_await accept_blocks(std::move(run), hash, sender);
    if (!fresh) {
        co_return std::unexpected(std::move(fresh).error());
    }
    co_return std::expected<void, ServiceError>{};
}

awaitable<std::expected<bool, ServiceError>> NetworkService::is_new_block(
    const primitives::Block& block, const Hash256& hash, PeerId sender) {
    const std::string hash_text = hash.short_hex();
    const std::uint32_t height = consensus::block_height(block).value_or(0);
    TALYX_INFO(kServiceTarget, "BLOCK_RECEIVE_START: hash={}, height={}, txs={}, peer={}",
               hash_text, height, block.transactions.size(), to_string(sender));
    {
        auto seen = co_await tables_->seen_blocks.read();
        if (seen->contains(hash)) {
            TALYX_INFO(kServiceTarget, "BLOCK_ALREADY_SEEN: hash={}, height={}", hash_text, height);
            co_return false;
        }
    }
    {
        auto node = co_await node_->read();
        auto stored = node->has_block(hash);
        if (!stored) {
            TALYX_ERROR(kServiceTarget, "BLOCK_CHECK_ERROR: hash={}, height={}, error={}",
                        hash_text, height, stored.error().message());
            co_return std::unexpected(ServiceError(stored.error()));
        }
        if (!*stored) {
            TALYX_INFO(kServiceTarget, "BLOCK_NEW: hash={}, height={}", hash_text, height);
            co_return true;
        }
    }
    TALYX_INFO(kServiceTarget, "BLOCK_ALREADY_STORED: hash={}, height={}", hash_text, height);
    auto seen = co_await tables_->seen_blocks.write();
    seen->insert(hash);
    co_return false;
}

awaitable<void> NetworkService::accept_blocks(std::vector<HeldBlock> run, Hash256 arrived,
                                              PeerId sender) {
    // Settled since the request table last heard: it forgets them as arriving, and the blocks
    // held for the last of them follow.
    std::vector<Hash256> settled;
    bool took_held = false;
    auto take_held = [&] {
        std::vector<HeldBlock> more = tables_->requests.lock()->take_run(settled);
        settled.clear();
        took_held = took_held || !more.empty();
        std::ranges::move(more, std::back_inserter(run));
    };
    if (run.empty()) {
        settled.push_back(arrived);
        take_held();
    }
    bool dropped = false;
    while (!run.empty() && !dropped) {
        // Their room in the window was not offered when they arrived: the next blocks are asked
        // for now, to come while these are accepted.
        if (took_held) {
            took_held = false;
            co_await dispatch_pending(sender);
        }
        // A turn of the write lock short enough that readers (the HTTP interface, the miner's
        // template) are not kept waiting behind a run of full blocks; when the blocks in hand are
        // done within it, the turn goes on with those held for the last of them.
        std::vector<Applied> applied;
        std::vector<std::uint32_t> heights;
        {
            auto node = co_await node_->write();
            const auto turn_ends = std::chrono::steady_clock::now() + kAcceptTurn;
            do {
                // Once the node failed on its own, the blocks after it would only find no
                // parent: they are dropped, to be asked for again once writes work.
                if (node->retry_pending()) {
                    dropped = true;
                    break;
                }
                if (applied.size() == run.size()) {
                    take_held();
                    if (applied.size() == run.size()) {
                        break;
                    }
                }
                const HeldBlock& next = run[applied.size()];
                heights.push_back(consensus::block_height(next.block).value_or(0));
                applied.push_back(
                    apply_block(*node, next.block, next.hash, heights.back(), next.sender));
                settled.push_back(next.hash);
            } while (std::chrono::steady_clock::now() < turn_ends);
        }
        co_await answer_blocks(std::span(run).first(applied.size()), applied, heights);
        run.erase(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(applied.size()));
        if (run.empty() && !dropped) {
            take_held();
        }
    }
    if (dropped) {
        drop_blocks(run.size());
        co_return;
    }
    if (took_held) {
        co_await dispatch_pending(sender);
    }
}

void NetworkService::drop_blocks(std::size_t unapplied) {
    std::size_t forgotten = 0;
    {
        auto requests = tables_->requests.lock();
        forgotten = requests->forget_all();
    }
    if (forgotten > 0) {
        TALYX_WARN(kServiceTarget,
                   "SYNC_PAUSED: requests_forgotten={}, unapplied={}, reason=local_failure",
                   forgotten, unapplied);
    } else {
        TALYX_DEBUG(kServiceTarget, "BLOCKS_DROPPED: count={}, reason=local_failure", unapplied);
    }
}

awaitable<void> NetworkService::answer_blocks(std::span<const HeldBlock> blocks,
                                              std::span<const Applied> applied,
                                              std::span<const std::uint32_t> heights) {
    if (std::ranges::any_of(applied, &Applied::stored)) {
        auto seen = co_await tables_->seen_blocks.write();
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (applied[i].stored) {
                seen->insert(blocks[i].hash);
            }
        }
    }
    std::vector<OrphanRefusal> orphan_refusals;
    std::vector<RelayedBlock> relayed;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::optional<NodeError>& refusal = applied[i].refusal;
        orphan_refusals.push_back({blocks[i].sender, refusal && is_orphan_limit(*refusal)});
        if (applied[i].stored && !refusal) {
            relayed.push_back({&blocks[i].block, blocks[i].hash, heights[i], blocks[i].sender});
        }
    }
    const std::vector<bool> bursts_begun = co_await note_orphan_refusals(orphan_refusals);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::optional<NodeError>& refusal = applied[i].refusal;
        // The node's own failure is nothing the sender can act on, and its text names our disk;
        // a run of orphan refusals is answered once.
        if (refusal && !is_local_failure(*refusal) &&
            (!is_orphan_limit(*refusal) || bursts_begun[i])) {
            co_await refuse_block(blocks[i].hash, *refusal, blocks[i].sender);
        }
    }
    co_await relay_blocks(relayed);
}

awaitable<void> NetworkService::refuse_block(const Hash256& hash, const NodeError& refusal,
                                             PeerId sender) {
    const std::string reason = refusal.message();
    (void)co_await peers_.send_to_peer(
        sender, message::Reject{hash.to_hex(),
                                static_cast<std::uint8_t>(block_reject_code(refusal)), reason});
    if (blames_sender(refusal)) {
        TALYX_WARN(kServiceTarget, "PEER_BAN: banning peer {} for 10min — sent invalid block: {}",
                   to_string(sender), runtime::leading_bytes(reason, kBanReasonBytes));
        co_await ban(sender);
    }
}

awaitable<void> NetworkService::relay_blocks(std::span<const RelayedBlock> blocks) {
    if (blocks.empty()) {
        co_return;
    }
    std::vector<PeerId> senders;
    for (const RelayedBlock& block : blocks) {
        if (std::ranges::find(senders, block.sender) == senders.end()) {
            senders.push_back(block.sender);
        }
        if (guard_hook_) {
            (*guard_hook_)(*block.block, block.height);
        }
    }
    for (PeerId sender : senders) {
        co_await peers_.note_delivery(sender, Delivery::block);
    }
    // One turn of the table for the whole run: those announced lately are left out, the others
    // recorded as announced now.
    std::vector<const RelayedBlock*> announced;
    {
        const auto now = clock_();
        auto relayed = co_await tables_->relayed.write();
        for (const RelayedBlock& block : blocks) {
            if (!relayed->announced_since(block.hash, now - kRelayWindow)) {
                relayed->record(block.hash, now, kRelayWindow);
                announced.push_back(&block);
            }
        }
    }
    if (announced.empty()) {
        co_return;
    }
    // Each peer gets one announcement of the run's blocks it did not send us.
    for (PeerId id : co_await peers_.peer_ids()) {
        std::vector<InvItem> items;
        for (const RelayedBlock* block : announced) {
            if (block->sender != id) {
                items.push_back(InvItem{InvType::block, block->hash});
            }
        }
        for (std::size_t start = 0; start < items.size(); start += kMaxItemsPerMessage) {
            const std::size_t end = std::min(items.size(), start + kMaxItemsPerMessage);
            (void)co_await peers_.send_to_peer(
                id, message::Inv{std::vector<InvItem>(items.begin() + start, items.begin() + end)});
        }
    }
    for (const RelayedBlock* block : announced) {
        TALYX_INFO(kServiceTarget, "BLOCK_INV_ANNOUNCED: hash={}, height={}",
                   block->hash.short_hex(), block->height);
    }
}

awaitable<void> NetworkService::note_orphan_refusal(PeerId peer, bool refused) {
    const OrphanRefusal one{peer, refused};
    co_await note_orphan_refusals(std::span(&one, 1));
}

awaitable<std::vector<bool>> NetworkService::note_orphan_refusals(
    std::span<const OrphanRefusal> outcomes) {
    std::vector<bool> begun(outcomes.size());
    std::vector<std::pair<PeerId, std::uint64_t>> ended;
    {
        auto bursts = co_await tables_->orphan_bursts.lock();
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            const auto& [peer, refused] = outcomes[i];
            if (refused) {
                begun[i] = bursts->refused(peer);
            } else if (auto count = bursts->end(peer)) {
                ended.emplace_back(peer, *count);
            }
        }
    }
    for (const auto& [peer, count] : ended) {
        log_orphan_burst(peer, count);
    }
    co_return begun;
}

void NetworkService::log_orphan_burst(PeerId peer, std::uint64_t count) {
    TALYX_WARN(kServiceTarget, "ORPHAN_REJECTED: peer={}, count={}, reason=peer_limit_exceeded",
               to_string(peer), count);
}

}  // namespace talyx::node::network
