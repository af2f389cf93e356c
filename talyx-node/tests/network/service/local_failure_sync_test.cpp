// A sync during which the disk runs short of space: the block that could not be written is not the
// peer's fault, the rest of the batch is dropped rather than refused as orphans, and the sync
// resumes once writes work again.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <talyx/runtime/database/database.hpp>
#include <talyx/testing/failing_file_system.hpp>

#include "service_fixture.hpp"

namespace talyx::node::network {
namespace {

using boost::asio::awaitable;
using talyx::testing::FailingFileSystem;
using testing::FakePeer;
using testing::kept_chain;
using testing::kPayee;
using testing::mined_block;
using testing::requested;
using testing::run_async;
using testing::ServiceFixture;
using testing::UnseenChain;

// Installed before the node opens its database, and taken away after it closed.
struct FailingDisk {
    FailingDisk() { runtime::database::testing::use_file_system(disk); }
    ~FailingDisk() { runtime::database::testing::use_file_system(nullptr); }
    std::shared_ptr<FailingFileSystem> disk = std::make_shared<FailingFileSystem>();
};

std::size_t rejects_in(const std::vector<NetworkMessage>& messages) {
    return static_cast<std::size_t>(std::ranges::count_if(messages, [](const auto& message) {
        return std::holds_alternative<message::Reject>(message);
    }));
}

// Delivers every block the peer is asked for until it is asked for none; returns what else the
// peer was sent.
awaitable<std::vector<NetworkMessage>> serve_requests(ServiceFixture& fixture, FakePeer& peer,
                                                      const UnseenChain& chain) {
    std::vector<NetworkMessage> other;
    for (auto sent = co_await peer.take(); !requested(sent).empty(); sent = co_await peer.take()) {
        for (const Hash256& hash : requested(sent)) {
            const auto at = std::ranges::find(chain.hashes, hash) - chain.hashes.begin();
            EXPECT_TRUE(co_await fixture.send(
                message::Block{chain.blocks[static_cast<std::size_t>(at)]}, peer));
        }
        std::ranges::copy_if(sent, std::back_inserter(other), [](const auto& message) {
            return !std::holds_alternative<message::GetData>(message);
        });
    }
    co_return other;
}

TEST(LocalFailureSync, ABlockThatCannotBeWrittenIsOneEventAndTheSyncResumesOnceWritesWork) {
    FailingDisk failing;
    ServiceFixture fixture;
    const UnseenChain chain(kept_chain(40));
    testing::DebugLog log;
    run_async([&]() -> awaitable<void> {
        auto peer = co_await fixture.connect(1, 40);
        EXPECT_TRUE(co_await fixture.send(message::Headers{chain.headers}, peer));
        auto sent = co_await peer.take();
        EXPECT_EQ(requested(sent).size(), 16u);
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_TRUE(co_await fixture.send(message::Block{chain.blocks[i]}, peer));
        }
        EXPECT_EQ(fixture.height(), 5u);

        // Below the free-space margin from the sixth block on, once the last look at the free
        // space has aged; the batch's other blocks still come.
        failing.disk->report_free_space(runtime::database::kFreeSpaceMargin - 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        for (std::size_t i = 5; i < 16; ++i) {
            EXPECT_TRUE(co_await fixture.send(message::Block{chain.blocks[i]}, peer));
        }
        EXPECT_EQ(fixture.height(), 5u);
        EXPECT_TRUE(fixture.with_node([](Node& node) { return node.retry_pending(); }));
        // Nothing was held against the peer, and no block was taken for invalid.
        std::vector<NetworkMessage> told = co_await peer.take();
        EXPECT_EQ(rejects_in(told), 0u);
        EXPECT_FALSE(*peer.disconnected);
        // Nor is anything asked for while writes fail: the tip is not even polled.
        co_await fixture.service->release_stalled_requests();
        EXPECT_EQ(fixture.height(), 5u);
        EXPECT_TRUE((co_await peer.take()).empty());

        // Space is back: the next sweep stores the held block and polls the tip, and the sync
        // goes on from there.
        failing.disk->report_free_space(std::uint64_t{1} << 40);
        co_await fixture.service->release_stalled_requests();
        EXPECT_EQ(fixture.height(), 6u);
        sent = co_await peer.take();
        EXPECT_EQ(sent.size(), 1u);
        EXPECT_TRUE(!sent.empty() && std::holds_alternative<message::GetTip>(sent[0]));
        EXPECT_TRUE(co_await fixture.send(message::Tip{TipMessage{chain.hashes.back(), 40}}, peer));
        sent = co_await peer.take();
        EXPECT_EQ(sent.size(), 1u);
        const auto* ask = sent.empty() ? nullptr : std::get_if<message::GetHeaders>(&sent[0]);
        EXPECT_TRUE(ask != nullptr && ask->start == chain.hashes[5]);
        EXPECT_TRUE(co_await fixture.send(message::Headers{std::vector<BlockHeader>(
                                              chain.headers.begin() + 6, chain.headers.end())},
                                          peer));
        told = co_await serve_requests(fixture, peer, chain);
        EXPECT_EQ(rejects_in(told), 0u);
        co_await fixture.disconnect_all();
    }());
    EXPECT_EQ(fixture.tip(), chain.hashes.back());
    EXPECT_EQ(testing::count_of(log.text(), "SYNC_PAUSED"), 1u) << log.text();
    EXPECT_FALSE(log.contains("PEER_BAN"));
}

// A peer's block makes its branch the heavier, and the disk fails after ever more bytes of the
// node's writes (storing the block, then the switch): the peer is told nothing and kept, the node
// stays on its own branch, and the next sweep after the disk heals switches.
TEST(LocalFailureSync, ASwitchTheDiskCutsShortIsTakenAtTheNextSweepAndTheSenderIsToldNothing) {
    FailingDisk failing;
    bool switched_whole = false;
    for (std::int64_t budget = 0; !switched_whole && budget < 20'000; budget += 500) {
        SCOPED_TRACE(::testing::Message() << "budget " << budget);
        ServiceFixture fixture;
        const Hash256 fork = fixture.extend(kPayee).hash();
        // Two blocks of equal work at height 2: the node stays on the one it prefers.
        const primitives::Block first = mined_block(fork, 2, kPayee);
        const primitives::Block second = mined_block(fork, 2, Hash256{{8}});
        fixture.with_node([&](Node& node) {
            EXPECT_TRUE(node.process_block(first, std::nullopt));
            EXPECT_TRUE(node.process_block(second, std::nullopt));
        });
        const Hash256 ours = fixture.tip();
        const primitives::Block heavier =
            mined_block(ours == first.hash() ? second.hash() : first.hash(), 3, kPayee);
        run_async([&]() -> awaitable<void> {
            auto peer = co_await fixture.connect(1, 3);
            failing.disk->fail_after(budget, FailingFileSystem::Failure::no_space);
            EXPECT_TRUE(co_await fixture.send(message::Block{heavier}, peer));
            switched_whole = !failing.disk->refused();
            failing.disk->heal();
            EXPECT_EQ(fixture.tip(), switched_whole ? heavier.hash() : ours);
            co_await fixture.service->release_stalled_requests();
            EXPECT_EQ(fixture.tip(), heavier.hash());
            EXPECT_EQ(rejects_in(co_await peer.take()), 0u);
            EXPECT_FALSE(*peer.disconnected);
            co_await fixture.disconnect_all();
        }());
    }
    EXPECT_TRUE(switched_whole);
}

}  // namespace
}  // namespace talyx::node::network
