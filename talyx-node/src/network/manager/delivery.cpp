/*
 * Encodes messages and puts the frames on the outbound queues of connected peers. send_to_peer()
 * and relay_to_peer() reach one peer through queue_for(), while broadcast() and broadcast_except()
 * go through deliver_all() to deliver(), which walks the peer table. Success means that a frame
 * was queued, not that the peer has received it. When a queue refuses a frame, both paths call
 * refused(), which decides whether to log the loss or end the connection.
 */
#include <algorithm>

#include <talyx/node/network/codec.hpp>
#include <talyx/node/network/peer_manager.hpp>
#include <talyx/runtime/log.hpp>

namespace talyx::node::network {

namespace {

NetworkError queue_send_failure(QueueRefusal refusal) {
    return network_error::Send{"send failed: " + std::string(queue_refusal_text(refusal))};
}

}  // namespace

boost::asio::awaitable<std::expected<void, NetworkError>> PeerManager::send_to_peer(
    PeerId id, NetworkMessage message) {
    co_return co_await queue_for(id, std::move(message), Urgency::must_send);
}

boost::asio::awaitable<std::expected<void, NetworkError>> PeerManager::relay_to_peer(
    PeerId id, NetworkMessage message) {
    co_return co_await queue_for(id, std::move(message), Urgency::relay);
}

// The caller learns why nothing was queued: an unknown id, a peer not yet ready, a missing sender,
// a failed encoding or a refusing queue. The read lock on the table is held to the end, which
// keeps the entry reference valid.
boost::asio::awaitable<std::expected<void, NetworkError>> PeerManager::queue_for(
    PeerId id, NetworkMessage message, Urgency urgency) {
    auto peers = co_await peers_->read();
    auto found = peers->find(id);
    if (found == peers->end()) {
        co_return std::unexpected(network_error::PeerNotFound{id});
    }
    const Entry& entry = found->second;
    if (entry.peer.state != PeerState::ready) {
        co_return std::unexpected(network_error::PeerNotReady{id});
    }
    if (!entry.sender) {
        co_return std::unexpected(network_error::Send{"peer has no sender"});
    }
    // Encoding waits until the peer is known to be reachable, so no work goes into a message that
    // has nowhere to go.
    auto frame = encode_shared(message);
    if (!frame) {
        co_return std::unexpected(
            TransportError(transport_error::Message{std::move(frame).error()}));
    }
    auto& queue = *entry.sender->queue;
    // The urgency does nothing but choose the way into the queue: push() for must_send,
    // push_broadcast() for relay, the same one that broadcasts use.
    auto queued = urgency == Urgency::must_send ? queue.push(std::move(*frame))
                                                : queue.push_broadcast(std::move(*frame));
    if (queued) {
        co_return std::expected<void, NetworkError>{};
    }
    // The refusal is handled here as well as returned, so the connection may already be ending
    // when the caller sees the error.
    refused(id, entry, queued.error());
    co_return std::unexpected(queue_send_failure(queued.error()));
}

// Deals with a refused frame by its cause. A closed queue needs nothing more, a full peer queue
// costs the peer this frame, and node_full ends the connection. The entry must have a sender,
// since the peer_full case reads its queue without a check; both callers test for that first.
void PeerManager::refused(PeerId id, const Entry& entry, QueueRefusal refusal) const {
    switch (refusal) {
        case QueueRefusal::closed:
            return;
        case QueueRefusal::peer_full:
            // The peer's loss alone, and no fault of its own: it may just read slower than others
            // write. Only one that takes nothing at all loses its connection, at the writer's
            // time-out.
            if (auto dropped = entry.sender->queue->count_drop(clock_())) {
                TALYX_WARN("talyx_node::network::manager", "PEER_QUEUE_FULL: peer={}, dropped={}",
                           to_string(id), *dropped);
            }
            return;
        case QueueRefusal::node_full:
            // Not the peer's fault alone: others filled the budget too.
            TALYX_WARN("talyx_node::network::manager", "PEER_OUTBOUND_SHED: peer={}",
                       to_string(id));
            // The table entry stays in place: callers hold the peer table for reading, and
            // deliver() is still walking it.
            end_connection(entry);
            return;
    }
}

// Gives nullopt for an unknown peer or one without a sender, which keeps "no queue" apart from an
// empty queue's 0.
boost::asio::awaitable<std::optional<std::size_t>> PeerManager::queued_bytes(PeerId id) {
    auto peers = co_await peers_->read();
    auto found = peers->find(id);
    if (found == peers->end() || !found->second.sender) {
        co_return std::nullopt;
    }
    co_return found->second.sender->queue->queued_bytes();
}

// Goes to each ready peer that has a sender and asks for a block label, so that a block's progress
// is logged peer by peer. The result counts the queues that took the frame.
boost::asio::awaitable<std::size_t> PeerManager::broadcast(NetworkMessage message) {
    co_return co_await deliver_all(std::nullopt, std::move(message), true);
}

// Leaves out one peer and asks for no label, so the per-block log lines are not written, even for
// a block.
boost::asio::awaitable<std::size_t> PeerManager::broadcast_except(PeerId skip,
                                                                  NetworkMessage message) {
    co_return co_await deliver_all(skip, std::move(message), false);
}

boost::asio::awaitable<std::size_t> PeerManager::deliver_all(std::optional<PeerId> skip,
                                                             NetworkMessage message,
                                                             bool label_block) {
    // One encoding serves all peers, and it is done before the lock is taken, so the peer table is
    // not held meanwhile. A failure is not looked at here but passed on to deliver(), which logs
    // it.
    auto frame = encode_shared(message);
    auto peers = co_await peers_->read();
    co_return deliver(*peers, skip, frame,
                      label_block ? block_label(message) : std::optional<BlockLabel>{});
}

// Works on a table the caller has already locked. One peer's refusal does not stop the round: the
// loop goes on and the peer is left out of the count. With `block` empty, the progress lines are
// skipped, but encoding failures and the warnings from refused() are still logged.
std::size_t PeerManager::deliver(const PeerTable& peers, std::optional<PeerId> skip,
                                 const std::expected<SharedFrame, CodecError>& frame,
                                 const std::optional<BlockLabel>& block) const {
    if (!frame) {
        TALYX_WARN("talyx_node::network::manager", "BROADCAST_ENCODE_FAILED: {}",
                   frame.error().message());
        return 0;
    }
    if (block) {
        // Ready peers are counted by state alone, so the number sent can be lower when a ready
        // peer has no sender or its queue refuses.
        auto ready = std::ranges::count_if(
            peers, [](const auto& item) { return item.second.peer.state == PeerState::ready; });
        TALYX_INFO("talyx_node::network::manager",
                   "BROADCAST_START: hash={}, height={}, ready_peers={}/{}", block->hash,
                   block->height, ready, peers.size());
        for (const auto& [id, entry] : peers) {
            TALYX_DEBUG("talyx_node::network::manager",
                        "BROADCAST_PEER_STATE: peer={}, state={}, has_sender={}", to_string(id),
                        debug_variant_name(entry.peer.state), entry.sender.has_value());
        }
    }
    std::size_t sent = 0;
    for (const auto& [id, entry] : peers) {
        // An empty `skip` equals no id, so a plain broadcast passes over nobody here.
        if (skip == id) {
            continue;
        }
        if (entry.peer.state != PeerState::ready) {
            if (block) {
                TALYX_DEBUG("talyx_node::network::manager",
                            "BROADCAST_PEER_NOT_READY: hash={}, height={}, peer={}, state={}",
                            block->hash, block->height, to_string(id),
                            debug_variant_name(entry.peer.state));
            }
            continue;
        }
        if (!entry.sender) {
            if (block) {
                TALYX_WARN("talyx_node::network::manager",
                           "BROADCAST_NO_SENDER: hash={}, height={}, peer={}", block->hash,
                           block->height, to_string(id));
            }
            continue;
        }
        // The frame is handed over without a move, because the peers that follow need it too.
        auto queued = entry.sender->queue->push_broadcast(*frame);
        if (queued) {
            ++sent;
            if (block) {
                TALYX_INFO("talyx_node::network::manager",
                           "BROADCAST_SENT_TO_PEER: hash={}, height={}, peer={}", block->hash,
                           block->height, to_string(id));
            }
            continue;
        }
        refused(id, entry, queued.error());
        if (block) {
            TALYX_WARN("talyx_node::network::manager",
                       "BROADCAST_CHANNEL_SEND_FAILED: hash={}, height={}, peer={}", block->hash,
                       block->height, to_string(id));
        }
    }
    if (block) {
        TALYX_INFO("talyx_node::network::manager",
                   "BROADCAST_COMPLETE: hash={}, height={}, sent={}", block->hash, block->height,
                   sent);
    }
    return sent;
}

}  // namespace talyx::node::network
