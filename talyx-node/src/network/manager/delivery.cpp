#include <algorithm>

#include <talyx/node/network/codec.hpp>
#include <talyx/node/network/peer_manager.hpp>
#include <talyx/runtime/log.hpp>

namespace talyx::node::network {

boost::asio::awaitable<std::expected<void, NetworkError>> PeerManager::send_to_peer(
    PeerId id, NetworkMessage message) {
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
    auto queued = entry.sender->queue->push(std::move(*frame));
    if (!queued) {
        if (queued.error().is<runtime::async::async_error::Full>()) {
            TALYX_WARN("talyx_node::network::manager", "PEER_QUEUE_FULL: peer={}", to_string(id));
            end_connection(entry);
        }
        co_return std::unexpected(network_error::Send{"send failed: " + queued.error().message()});
    }
    co_return std::expected<void, NetworkError>{};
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
    auto frame = encode_shared(message);
    auto peers = co_await peers_->read();
    co_return deliver(*peers, std::nullopt, frame, block_label(message));
}

boost::asio::awaitable<std::size_t> PeerManager::broadcast_except(PeerId skip,
                                                                  NetworkMessage message) {
    auto frame = encode_shared(message);
    auto peers = co_await peers_->read();
    co_return deliver(*peers, skip, frame, std::nullopt);
}

std::size_t PeerManager::deliver(const PeerTable& peers, std::optional<PeerId> skip,
                                 const std::expected<SharedFrame, CodecError>& frame,
                                 const std::optional<BlockLabel>& block) {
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
        auto queued = entry.sender->queue->push(*frame);
        if (queued) {
            ++sent;
            if (block) {
                TALYX_INFO("talyx_node::network::manager",
                           "BROADCAST_SENT_TO_PEER: hash={}, height={}, peer={}", block->hash,
                           block->height, to_string(id));
            }
            continue;
        }
        if (queued.error().is<runtime::async::async_error::Full>()) {
            TALYX_WARN("talyx_node::network::manager", "PEER_QUEUE_FULL: peer={}", to_string(id));
            end_connection(entry);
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
