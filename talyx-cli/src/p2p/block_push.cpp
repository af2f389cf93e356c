/*
 * Compares our tip with the height a newly Ready peer reported and acts on the difference: it asks
 * a peer that is ahead for its tip, leaves an equal one alone and pushes blocks to one a little
 * behind. blocks_above reads those blocks, and exchange_blocks_after_handshake puts them in
 * sending order.
 */
#include "p2p/block_push.hpp"

#include <algorithm>
#include <vector>

#include <talyx/runtime/log.hpp>

namespace talyx::cli::p2p {

using namespace node::network;

namespace {

// Newest first; empty when the node cannot read them.
boost::asio::awaitable<std::vector<primitives::Block>> blocks_above(const ServiceHandle& service,
                                                                    std::uint32_t peer_height) {
    // Lock order: the service, then the node.
    auto held = co_await service->read();
    auto node = co_await held->node->read();
    auto best = node->chain_state().best_height().value_or(0);
    // The tip is read afresh, after the caller let go of the service, and the unsigned subtraction
    // below would wrap if it were under the peer's height. With best 105 and peer_height 100, 5
    // blocks are asked for.
    if (best <= peer_height) {
        co_return std::vector<primitives::Block>{};
    }
    auto blocks = node->get_recent_blocks(best - peer_height);
    co_return blocks ? std::move(*blocks) : std::vector<primitives::Block>{};
}

}  // namespace

boost::asio::awaitable<void> exchange_blocks_after_handshake(const SocketAddress& peer, PeerId id,
                                                             const ServiceHandle& service,
                                                             PeerManager& peers,
                                                             std::size_t limit) {
    auto record = co_await peers.get_peer(id);
    std::uint32_t peer_height = record ? record->best_height.value_or(0) : 0;
    std::uint32_t our_height = 0;
    {
        // Held only within this scope, so the service is free again before anything is sent and
        // before blocks_above locks it.
        auto held = co_await service->read();
        our_height = (co_await held->receiver->local_tip()).height;
    }
    if (our_height < peer_height) {
        (void)co_await peers.send_to_peer(id, message::GetTip{});
        co_return;
    }
    if (our_height == peer_height) {
        co_return;
    }
    if (our_height - peer_height > limit) {
        TALYX_INFO("talyx_node::p2p",
                   "IBD_PUSH_SKIPPED: peer={}, behind by {} blocks (peer_height={} our_height={})",
                   to_string(peer), our_height - peer_height, peer_height, our_height);
        co_return;
    }
    auto blocks = co_await blocks_above(service, peer_height);
    // Oldest first, so that each block reaches the peer after its parent.
    std::ranges::reverse(blocks);
    TALYX_INFO("talyx_node::p2p",
               "IBD_PUSH: peer={}, sending {} blocks (peer_height={} our_height={})",
               to_string(peer), blocks.size(), peer_height, our_height);
    for (auto& block : blocks) {
        (void)co_await peers.send_to_peer(id, message::Block{std::move(block)});
    }
}

}  // namespace talyx::cli::p2p
