// Data requests, inventory, and block requests that are not answered.

#include <gtest/gtest.h>

#include "service_fixture.hpp"

namespace talyx::node::network {
namespace {

using boost::asio::awaitable;
using testing::FakePeer;
using testing::mined_block;
using testing::run_async;
using testing::ServiceFixture;

using testing::kPayee;
using testing::requested;
using testing::UnseenChain;

// Checks how a service answers requests for data, what it asks for when peers announce things, and
// where its block requests go when a peer does not deliver. Each test puts messages in through
// `fixture.send` and reads the outcome from the peers' queues with `take`, which empties them.
// Time is a fake clock, and moving it does nothing by itself: stalled requests are handed on only
// when the test calls `release_stalled_requests`. A departed peer likewise has to be removed and
// then reported.
TEST(RequestsTest, GetDataServesEachItemOnceAndTheRestAsNotFound) {
    ServiceFixture fixture;
    auto block = fixture.extend(kPayee);
    const InvItem stored{InvType::block, block.hash()};
    const InvItem missing_tx{InvType::transaction, Hash256{{4}}};
    const InvItem missing_block{InvType::block_header, Hash256{{5}}};
    run_async([&]() -> awaitable<void> {
        auto peer = co_await fixture.connect(1);
        // Five items asked for, three of them distinct. The stored block is sent once, and the two
        // missing items share one NotFound, in the order they were first asked for.
        EXPECT_TRUE(co_await fixture.send(
            message::GetData{{stored, missing_tx, stored, missing_block, missing_tx}}, peer));
        EXPECT_EQ(co_await peer.take(),
                  (std::vector<NetworkMessage>{message::Block{block},
                                               message::NotFound{{missing_tx, missing_block}}}));

        // A peer that leaves what we send unread is told NotFound instead.
        auto slow = co_await fixture.connect(2);
        // Encoded once and shared by pointer, so filling the queue with frames of nearly two
        // megabytes does not copy them.
        auto unread = std::make_shared<const FrameBytes>(
            encode(message::Block{testing::sample_block(1, 1'900'000)}).value());
        // Runs until the unread bytes are above the serving budget, as exactly the budget is not
        // yet over it. Each push must still succeed, so the queue itself has room left and it is
        // the budget that decides.
        while (slow.queue->queued_bytes() <= NetworkService::kServeBudgetBytes) {
            EXPECT_TRUE(slow.queue->push(unread));
        }
        EXPECT_TRUE(co_await fixture.send(message::GetData{{stored}}, slow));
        auto answers = co_await slow.take();
        // The unread frames come out first, so the answer is the last message. It names a block
        // the node does have: NotFound here means only that it was not served.
        EXPECT_EQ(answers.back(), NetworkMessage(message::NotFound{{stored}}));
        co_await fixture.disconnect_all();
    }());
}

TEST(RequestsTest, InvAsksOnceForWhatIsNotKnown) {
    ServiceFixture fixture;
    auto block = fixture.extend(kPayee);
    const InvItem stored{InvType::block, block.hash()};
    const InvItem unknown_block{InvType::block, Hash256{{5}}};
    const InvItem unknown_tx{InvType::transaction, Hash256{{6}}};
    run_async([&]() -> awaitable<void> {
        auto peer = co_await fixture.connect(1);
        // Of four items one is already stored and one is a repeat, which leaves two to ask for in
        // a single GetData.
        EXPECT_TRUE(co_await fixture.send(
            message::Inv{{stored, unknown_block, unknown_tx, unknown_block}}, peer));
        EXPECT_EQ(co_await peer.take(),
                  (std::vector<NetworkMessage>{message::GetData{{unknown_block, unknown_tx}}}));
        // With nothing left to ask for, no message goes out, not even an empty GetData.
        EXPECT_TRUE(co_await fixture.send(message::Inv{{stored}}, peer));
        EXPECT_TRUE((co_await peer.take()).empty());

        // A block that header-first sync has already asked for is not asked for again.
        UnseenChain chain(fixture.tip(), 2, 1);
        EXPECT_TRUE(co_await fixture.send(message::Headers{chain.headers}, peer));
        EXPECT_EQ(requested(co_await peer.take()), chain.hashes);
        // The block has not arrived yet, so it is still unknown; the open request made for the
        // headers is what keeps it from being asked for twice.
        EXPECT_TRUE(
            co_await fixture.send(message::Inv{{InvItem{InvType::block, chain.hashes[0]}}}, peer));
        EXPECT_TRUE((co_await peer.take()).empty());
        co_await fixture.disconnect_all();
    }());
}

TEST(RequestsTest, UnansweredRequestsGoToAnotherPeer) {
    ServiceFixture fixture;
    // Three blocks from height 1 on the current tip, known to the test but not to the node.
    UnseenChain chain(fixture.tip(), 1, 3);
    const auto& hashes = chain.hashes;
    testing::DebugLog log;
    run_async([&]() -> awaitable<void> {
        auto slow = co_await fixture.connect(1);
        auto helpful = co_await fixture.connect(2);
        EXPECT_TRUE(co_await fixture.send(message::Headers{chain.headers}, slow));
        EXPECT_EQ(requested(co_await slow.take()), hashes);

        // NotFound hands its blocks to another peer at once, which delivers.
        EXPECT_TRUE(
            co_await fixture.send(message::NotFound{{InvItem{InvType::block, hashes[0]}}}, slow));
        EXPECT_EQ(requested(co_await helpful.take()), std::vector<Hash256>{hashes[0]});
        EXPECT_TRUE(co_await fixture.send(message::Block{chain.blocks[0]}, helpful));
        // The Inv shows the delivered block was accepted and passed on, even to the peer that
        // could not supply it.
        EXPECT_EQ(co_await slow.take_kinds(), std::vector<std::string>{"Inv"});

        // The others wait out the time-out, then go to the peer that has not failed us.
        fixture.clock.advance(std::chrono::seconds(59));
        // At 59 seconds nothing is handed on; two seconds later, at 61, both remaining blocks are.
        co_await fixture.service->release_stalled_requests();
        EXPECT_TRUE((co_await helpful.take()).empty());
        fixture.clock.advance(std::chrono::seconds(2));
        co_await fixture.service->release_stalled_requests();
        EXPECT_EQ(requested(co_await helpful.take()), (std::vector<Hash256>{hashes[1], hashes[2]}));
        EXPECT_TRUE((co_await slow.take()).empty());

        // When that peer leaves, its requests go back to the one left.
        co_await fixture.peers.remove_peer(helpful.id);
        co_await fixture.service->peer_disconnected(helpful.id);
        EXPECT_EQ(requested(co_await slow.take()), (std::vector<Hash256>{hashes[1], hashes[2]}));
        co_await fixture.disconnect_all();
    }());
    EXPECT_TRUE(log.contains("BLOCK_REQUESTS_RELEASED: peer=PeerId("));
    EXPECT_TRUE(log.contains("reason=not_found"));
    EXPECT_TRUE(log.contains("BLOCK_REQUESTS_RELEASED: count=2, reason=timeout"));
    EXPECT_TRUE(log.contains("count=2, reason=disconnected"));
}

TEST(RequestsTest, AnIdleServicePollsThePeersForTheirTips) {
    ServiceFixture fixture;
    run_async([&]() -> awaitable<void> {
        auto first = co_await fixture.connect(1);
        auto second = co_await fixture.connect(2);
        // Nothing is outstanding, so these calls find no request to release and ask for tips
        // instead. The test adds up both queues because it does not settle which peer is asked by
        // which call.
        co_await fixture.service->release_stalled_requests();
        co_await fixture.service->release_stalled_requests();
        auto polled = (co_await first.take_kinds()).size() + (co_await second.take_kinds()).size();
        EXPECT_EQ(polled, 2u);
        co_await fixture.disconnect_all();
    }());
}

TEST(RequestsTest, MessagesWithoutAnArmChangeNothing) {
    ServiceFixture fixture;
    const NetworkMessage messages[] = {
        message::Ping{1},
        message::Peers{},
        message::CompactBlock{},
        message::ChatMessage{},
        message::Reject{"ab", 0x42, "fee too low"},
        message::FeeFilter{5},
    };
    testing::DebugLog log;
    run_async([&]() -> awaitable<void> {
        auto peer = co_await fixture.connect(1);
        for (const auto& message : messages) {
            auto reply = co_await fixture.send(message, peer);
            // Two things are checked: the outer result says the message was handled without error,
            // and the empty inner one says there is no reply to send.
            EXPECT_TRUE(reply && !*reply) << message_kind_name(message);
        }
        EXPECT_TRUE((co_await peer.take()).empty());
        // For contrast, a message that does get a reply, returned from the call itself and not
        // through the queue. The only peer known is the one asking, so it gets its own address
        // back.
        auto peers = co_await fixture.send(message::GetPeers{}, peer);
        EXPECT_EQ(peers.value(), NetworkMessage(message::Peers{{peer.address}}));
        co_await fixture.disconnect_all();
    }());
    EXPECT_TRUE(log.contains("REJECT_RECEIVED: peer=PeerId("));
    EXPECT_TRUE(log.contains("code=0x42, reason=fee too low"));
}

TEST(RequestsTest, RelayMarksLastThreeHundredSeconds) {
    ServiceFixture fixture;
    run_async([&]() -> awaitable<void> {
        const Hash256 hash{{1}};
        EXPECT_FALSE(co_await fixture.service->was_relayed_recently(hash));
        co_await fixture.service->mark_relayed(hash);
        // A mark still holds at 299 seconds and has lapsed at exactly 300, so the end of the
        // period is not part of it.
        fixture.clock.advance(std::chrono::seconds(299));
        EXPECT_TRUE(co_await fixture.service->was_relayed_recently(hash));
        fixture.clock.advance(std::chrono::seconds(1));
        EXPECT_FALSE(co_await fixture.service->was_relayed_recently(hash));

        // A hash announced again keeps its newer time when older marks are forgotten.
        const Hash256 other{{2}};
        co_await fixture.service->mark_relayed(hash);
        fixture.clock.advance(std::chrono::seconds(200));
        co_await fixture.service->mark_relayed(hash);
        fixture.clock.advance(std::chrono::seconds(150));
        // Counted from the first of these marks, the hash was marked at 0 and 200 and the other is
        // marked at 350. The mark from 0 is past its 300 seconds, but the one from 200 is only 150
        // old. Forgetting the old mark must not take the hash with it.
        co_await fixture.service->mark_relayed(other);
        EXPECT_TRUE(co_await fixture.service->was_relayed_recently(hash));
        EXPECT_TRUE(co_await fixture.service->was_relayed_recently(other));
    }());
}

}  // namespace
}  // namespace talyx::node::network
