// Levelling heights with a peer that has just completed its handshake.

#include <gtest/gtest.h>

#include "service_fixture.hpp"

namespace talyx::node::network {
namespace {

using boost::asio::awaitable;
using talyx::testing::LogCapture;
using testing::FakePeer;
using testing::kPayee;
using testing::run_async;
using testing::ServiceFixture;

// Our node is at height 8; the limit is 2 blocks.
TEST(BlockPush, PushesWithinTheLimitOnlyAndAsksAPeerAheadForItsTip) {
    // The chain must be built before any peer connects, because each case below is judged by how
    // far its peer is from our height of 8.
    ServiceFixture fixture;
    std::vector<Hash256> hashes;
    hashes.reserve(8);
    // Index i holds the block at height i + 1, so the two blocks above height 6 are hashes[6] and
    // hashes[7].
    for (int i = 0; i < 8; ++i) {
        hashes.push_back(fixture.extend(kPayee).hash());
    }
    LogCapture log;
    run_async([&]() -> awaitable<void> {
        std::uint8_t subnet = 0;
        auto peer_at = [&](std::uint32_t height) -> awaitable<FakePeer> {
            auto peer = co_await fixture.connect(++subnet, height);
            co_await fixture.service->level_heights(peer.id, 2);
            co_return peer;
        };

        auto within = co_await peer_at(6);
        auto pushed = co_await within.take();
        // EXPECT is used throughout the coroutine because a failing ASSERT runs a plain return,
        // which a coroutine may not contain.
        EXPECT_EQ(pushed.size(), 2u);
        for (std::size_t i = 0; i < pushed.size(); ++i) {
            const auto* block = std::get_if<message::Block>(&pushed[i]);
            EXPECT_TRUE(block != nullptr && block->block.hash() == hashes[6 + i])
                << "height " << 7 + i;
        }
        // Three blocks behind is past the limit of 2, so nothing is sent, not even the first two.
        // A peer at our own height gets nothing either.
        EXPECT_TRUE((co_await (co_await peer_at(5)).take()).empty());
        EXPECT_TRUE((co_await (co_await peer_at(8)).take()).empty());
        EXPECT_EQ((co_await (co_await peer_at(9)).take_kinds()),
                  std::vector<std::string>{"GetTip"});
        co_await fixture.disconnect_all();
    }());
    EXPECT_NE(log.text().find("IBD_PUSH: peer=10.0.1.1:9000, sending 2 blocks (peer_height=6 "
                              "our_height=8)"),
              std::string::npos);
    EXPECT_NE(log.text().find("IBD_PUSH_SKIPPED: peer=10.0.2.1:9000, behind by 3 blocks"),
              std::string::npos);
}

// A peer that becomes Ready is levelled with the default limit.
TEST(BlockPush, AReadyPeerIsPushedTheBlocksItLacks) {
    ServiceFixture fixture;
    // The chain is one block long, so a peer at height 0 lacks just this tip.
    const Hash256 tip = fixture.extend(kPayee).hash();
    run_async([&]() -> awaitable<void> {
        auto peer = co_await fixture.connect(1, 0);
        co_await fixture.service->peer_ready(peer.id);
        auto pushed = co_await peer.take();
        EXPECT_EQ(pushed.size(), 1u);
        const auto* block = pushed.empty() ? nullptr : std::get_if<message::Block>(&pushed[0]);
        EXPECT_TRUE(block != nullptr && block->block.hash() == tip);
        co_await fixture.disconnect_all();
    }());
}

// A peer whose queue already holds more than the serve budget is pushed nothing more: the push
// would end its connection.
TEST(BlockPush, StopsOnceThePeersQueueHoldsTheServeBudget) {
    ServiceFixture fixture;
    const Hash256 first = fixture.extend(kPayee).hash();
    const Hash256 second = fixture.extend(kPayee).hash();
    LogCapture log;
    run_async([&]() -> awaitable<void> {
        auto peer = co_await fixture.connect(1, 0);
        // Encoded once and shared, so filling the queue does not copy the frame.
        auto unread = std::make_shared<const FrameBytes>(
            encode(message::Block{testing::sample_block(1, 1'900'000)}).value());
        // The loop stops only when the queue is past the budget, not at it, so no room is left for
        // the first chain block.
        while (peer.queue->queued_bytes() <= NetworkService::kServeBudgetBytes) {
            EXPECT_TRUE(peer.queue->push(unread));
        }
        // With no limit given the default applies. It must allow a gap of two blocks, or the push
        // would be skipped instead of stopped.
        co_await fixture.service->level_heights(peer.id);
        // The filler blocks are still queued and come back here, so the check is that neither
        // chain block is among them.
        for (const auto& message : co_await peer.take()) {
            const auto* block = std::get_if<message::Block>(&message);
            EXPECT_TRUE(block != nullptr && block->block.hash() != first &&
                        block->block.hash() != second);
        }
        co_await fixture.disconnect_all();
    }());
    EXPECT_NE(log.text().find("IBD_PUSH_STOPPED: peer=10.0.1.1:9000, sent 0 of 2 blocks"),
              std::string::npos);
}

}  // namespace
}  // namespace talyx::node::network
