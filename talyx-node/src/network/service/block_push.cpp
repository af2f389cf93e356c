// Levelling heights with a peer that has just become Ready.

#include <optional>

#include <talyx/node/network/network_service.hpp>
#include <talyx/runtime/log.hpp>

#include "service_tables.hpp"

namespace talyx::node::network {

using boost::asio::awaitable;

awaitable<void> NetworkService::peer_ready(PeerId peer) {
    co_await level_heights(peer);
}

awaitable<void> NetworkService::level_heights(PeerId peer, std::size_t limit) {
    auto record = co_await peers_.get_peer(peer);
    if (!record) {
        co_return;
    }
    const std::uint32_t peer_height = record->best_height.value_or(0);
    const std::string address = to_string(record->address);
    std::uint32_t our_height = 0;
    {
        auto node = co_await node_->read();
        our_height = node->chain_state().best_height().value_or(0);
    }
    if (our_height < peer_height) {
        (void)co_await peers_.send_to_peer(peer, message::GetTip{});
        co_return;
    }
    if (our_height == peer_height) {
        co_return;
    }
    if (our_height - peer_height > limit) {
        TALYX_INFO(kServiceTarget,
                   "IBD_PUSH_SKIPPED: peer={}, behind by {} blocks (peer_height={} our_height={})",
                   address, our_height - peer_height, peer_height, our_height);
        co_return;
    }
    const std::uint32_t count = our_height - peer_height;
    TALYX_INFO(kServiceTarget,
               "IBD_PUSH: peer={}, sending {} blocks (peer_height={} our_height={})", address,
               count, peer_height, our_height);
    // Oldest first, each read only when it is sent.
    for (std::uint32_t sent = 0; sent < count; ++sent) {
        // Large blocks would fill the peer's queue and hold its reader back: it fetches the rest
        // by header-first sync.
        if (co_await peers_.queued_bytes(peer) > kServeBudgetBytes) {
            TALYX_INFO(kServiceTarget, "IBD_PUSH_STOPPED: peer={}, sent {} of {} blocks", address,
                       sent, count);
            break;
        }
        std::optional<primitives::Block> block;
        {
            auto node = co_await node_->read();
            auto stored = node->get_block_by_height(peer_height + sent + 1);
            if (stored && *stored) {
                block = std::move(**stored);
            }
        }
        // Nothing more when the node cannot read it.
        if (!block) {
            break;
        }
        (void)co_await peers_.send_to_peer(peer, message::Block{std::move(*block)});
    }
}

}  // namespace talyx::node::network
