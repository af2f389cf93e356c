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
    std::expected<void, QueueRefusal> queued;
    SocketAddress address;
    {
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
        auto frame = encode_shared(message);
        if (!frame) {
            co_return std::unexpected(
                TransportError(transport_error::Message{std::move(frame).error()}));
        }
        queued = entry.sender->queue->push(std::move(*frame));
        address = entry.peer.address;
        if (queued) {
            co_return std::expected<void, NetworkError>{};
        }
        if (!refused(id, entry, queued.error())) {
            co_return std::unexpected(queue_send_failure(queued.error()));
        }
    }
    co_await punish_peer(id, address, "left its outbound queue full");
    co_return std::unexpected(queue_send_failure(queued.error()));
}

bool PeerManager::refused(PeerId id, const Entry& entry, QueueRefusal refusal) {
    switch (refusal) {
        case QueueRefusal::closed:
            return false;
        case QueueRefusal::peer_full:
            TALYX_WARN("talyx_node::network::manager", "PEER_QUEUE_FULL: peer={}", to_string(id));
            end_connection(entry);
            return true;
        case QueueRefusal::node_full:
            // Not the peer's fault alone: others filled the budget too.
            TALYX_WARN("talyx_node::network::manager", "PEER_OUTBOUND_SHED: peer={}",
                       to_string(id));
            end_connection(entry);
            return false;
    }
    return false;
}

boost::asio::awaitable<std::optional<std::size_t>> PeerManager::queued_bytes(PeerId id) {
    auto peers = co_await peers_->read();
    auto found = peers->find(id);
    if (found == peers->end() || !found->second.sender) {
        co_return std::nullopt;
    }
    co_return found->second.sender->queue->queued_bytes();
}

boost::asio::awaitable<std::size_t> PeerManager::broadcast(NetworkMessage message) {
    co_return co_await deliver_all(std::nullopt, std::move(message), true);
}

boost::asio::awaitable<std::size_t> PeerManager::broadcast_except(PeerId skip,
                                                                  NetworkMessage message) {
    co_return co_await deliver_all(skip, std::move(message), false);
}

boost::asio::awaitable<std::size_t> PeerManager::deliver_all(std::optional<PeerId> skip,
                                                             NetworkMessage message,
                                                             bool label_block) {
    auto frame = encode_shared(message);
    std::vector<std::pair<PeerId, SocketAddress>> unread;
    std::size_t sent = 0;
    {
        auto peers = co_await peers_->read();
        sent = deliver(*peers, skip, frame,
                       label_block ? block_label(message) : std::optional<BlockLabel>{}, unread);
    }
    for (const auto& [id, address] : unread) {
        co_await punish_peer(id, address, "left its outbound queue full");
    }
    co_return sent;
}

std::size_t PeerManager::deliver(const PeerTable& peers, std::optional<PeerId> skip,
                                 const std::expected<SharedFrame, CodecError>& frame,
                                 const std::optional<BlockLabel>& block,
                                 std::vector<std::pair<PeerId, SocketAddress>>& unread) {
    if (!frame) {
        TALYX_WARN("talyx_node::network::manager", "BROADCAST_ENCODE_FAILED: {}",
                   frame.error().message());
        return 0;
    }
    if (block) {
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
        if (refused(id, entry, queued.error())) {
            unread.emplace_back(id, entry.peer.address);
        }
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
