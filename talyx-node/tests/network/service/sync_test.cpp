// Tip exchange, GetHeaders answers and the handling of received headers.

#include <gtest/gtest.h>

#include <talyx/consensus/proof_of_work.hpp>

#include "network/service/invalid_tx_strikes.hpp"
#include "service_fixture.hpp"

namespace talyx::node::network {
namespace {

using boost::asio::awaitable;
using testing::count_of;
using testing::FakePeer;
using testing::kept_chain;
using testing::mined_block;
using testing::run_async;
using testing::ServiceFixture;

using testing::kPayee;
using testing::requested;
using testing::UnseenChain;

// The chain holds one mined block on genesis, so our height is 1 and both Tip messages are judged
// against it. What the service sends on its own lands in the peer's queue, while a direct answer
// is the value that send returns, so the two are checked in different ways.
TEST(SyncTest, APeerAheadIsAskedForHeadersFromOurTip) {
    ServiceFixture fixture;
    fixture.extend(kPayee);
    run_async([&]() -> awaitable<void> {
        auto peer = co_await fixture.connect(1);
        // Same height, a tip we do not store: its work counts as 0, so no sync.
        EXPECT_TRUE(co_await fixture.send(message::Tip{TipMessage{Hash256{{9}}, 1}}, peer));
        // take empties the queue, so the read after the next Tip sees what that message caused and
        // nothing older.
        EXPECT_TRUE((co_await peer.take()).empty());

        // The hash is still unknown, but height 5 against our 1 is enough to ask. The request
        // starts from our own tip, not from the hash the peer named.
        EXPECT_TRUE(co_await fixture.send(message::Tip{TipMessage{Hash256{{9}}, 5}}, peer));
        auto sent = co_await peer.take();
        EXPECT_EQ(sent, (std::vector<NetworkMessage>{message::GetHeaders{fixture.tip(), 2000}}));

        auto reply = co_await fixture.send(message::GetTip{}, peer);
        EXPECT_EQ(reply.value(), NetworkMessage(message::Tip{TipMessage{fixture.tip(), 1}}));
        co_await fixture.disconnect_all();
    }());
}

TEST(SyncTest, GetHeadersAnswersFromTheActiveChain) {
    ServiceFixture fixture;
    const Hash256 genesis = fixture.tip();
    std::vector<primitives::Block> chain;
    chain.reserve(5);
    for (int i = 0; i < 5; ++i) {
        chain.push_back(fixture.extend(kPayee));
    }
    // A sibling of chain[1]: both are at height 2 on chain[0]. The active chain already reaches
    // height 5, so this block is stored without becoming part of it, which the side block case
    // below needs.
    auto side = mined_block(chain[0].hash(), 2, kPayee, {}, 1);
    fixture.with_node([&](Node& n) { EXPECT_TRUE(n.process_block(side, std::nullopt)); });
    // The index in this list is the block's height: genesis is 0 and chain[i] is i + 1. Expected
    // answers can then be cut out of it by position.
    std::vector<BlockHeader> all{
        fixture.with_node([&](Node& n) { return n.get_block(genesis).value()->header; })};
    for (const auto& block : chain) {
        all.push_back(block.header);
    }
    struct Case {
        const char* name;
        Hash256 from;
        std::uint32_t max;
        std::size_t first;
        std::size_t count;
    };
    // first and count give the slice of the list that must come back. From chain[1], at height 2,
    // the answer begins one above it: first 3, count 3, so heights 3 to 5. A start that is not on
    // the active chain falls back to the beginning, genesis included. With nothing to give, the
    // reply is still a Headers message, but an empty one.
    const Case cases[] = {
        {"from the tip", chain[4].hash(), 2000, 0, 0},
        {"from the zero hash", Hash256{}, 2000, 0, 6},
        {"from an unknown hash", Hash256{{3}}, 2000, 0, 6},
        {"from a side block", side.hash(), 2000, 0, 6},
        {"from height 2", chain[1].hash(), 2000, 3, 3},
        {"at most max", Hash256{}, 2, 0, 2},
        {"max 0", Hash256{}, 0, 0, 0},
    };
    run_async([&]() -> awaitable<void> {
        auto peer = co_await fixture.connect(1);
        for (const Case& c : cases) {
            auto reply = co_await fixture.send(message::GetHeaders{c.from, c.max}, peer);
            std::vector<BlockHeader> expected(
                all.begin() + static_cast<std::ptrdiff_t>(c.first),
                all.begin() + static_cast<std::ptrdiff_t>(c.first + c.count));
            EXPECT_EQ(reply.value(), NetworkMessage(message::Headers{expected})) << c.name;
        }
        co_await fixture.disconnect_all();
    }());
}

// A peer that leaves its answers unread gets no more headers, without a read of them, and asking
// on costs it as invalid transactions do: the eleventh request within a minute ends it.
TEST(SyncTest, GetHeadersPastTheServeBudgetGoesUnansweredAndCostsTheAsker) {
    ServiceFixture fixture;
    fixture.extend(kPayee);
    testing::DebugLog log;
    run_async([&]() -> awaitable<void> {
        auto reader = co_await fixture.connect(1);
        auto slow = co_await fixture.connect(2);
        auto unread = std::make_shared<const FrameBytes>(
            encode(message::Block{testing::sample_block(1, 1'900'000)}).value());
        // One shared frame is queued over and over. The loop stops once the queued bytes are
        // strictly above the budget, and as the test takes nothing from this queue they stay
        // there.
        while (slow.queue->queued_bytes() <= NetworkService::kServeBudgetBytes) {
            EXPECT_TRUE(slow.queue->push(unread));
        }
        const std::size_t queued = slow.queue->queued_bytes();
        // Up to the limit of ten, a request is handled without error but brings no message, and
        // the peer stays registered. The unchanged byte count shows that nothing was queued for it
        // either.
        for (std::size_t i = 0; i < InvalidTxStrikes::kMaxPerMinute; ++i) {
            auto reply = co_await fixture.send(message::GetHeaders{Hash256{}, 2000}, slow);
            EXPECT_EQ(reply.value(), std::nullopt);
        }
        EXPECT_EQ(slow.queue->queued_bytes(), queued);
        EXPECT_TRUE((co_await fixture.peers.get_peer(slow.id)).has_value());

        // A peer that reads is answered all along.
        auto answered = co_await fixture.send(message::GetHeaders{Hash256{}, 2000}, reader);
        EXPECT_TRUE(answered && *answered);
        if (answered && *answered) {
            // Two headers: genesis and the block added at the start.
            EXPECT_EQ(std::get<message::Headers>(**answered).headers.size(), 2u);
        }

        // The eleventh request. send still reports success, since the penalty falls on the peer's
        // registration and not on the handling of the message.
        EXPECT_TRUE(co_await fixture.send(message::GetHeaders{Hash256{}, 2000}, slow));
        EXPECT_FALSE((co_await fixture.peers.get_peer(slow.id)).has_value());

        // Let go, while its queue drains, it is heard no more: no answer is built for it.
        auto after = co_await fixture.send(message::GetHeaders{Hash256{}, 2000}, slow);
        EXPECT_EQ(after.value(), std::nullopt);
        co_await fixture.disconnect_all();
    }());
    // Ten requests within the limit and the one that went over it make eleven; the request sent
    // after the peer was let go logs neither event. The colon and space in the second pattern keep
    // it from matching GETHEADERS_UNSERVED, so it counts the reader's single answer.
    EXPECT_EQ(count_of(log.text(), "GETHEADERS_UNSERVED"), InvalidTxStrikes::kMaxPerMinute + 1);
    EXPECT_EQ(count_of(log.text(), "GETHEADERS: "), 1u);
    EXPECT_TRUE(
        log.contains("sent more than 10 header requests without reading the answers in a "
                     "minute"));
}

TEST(SyncTest, MissingBlocksAreRequestedSixteenAtATimeAndArrivalsFreeSlots) {
    ServiceFixture fixture;
    const UnseenChain chain(kept_chain(20));
    testing::DebugLog log;
    run_async([&]() -> awaitable<void> {
        auto peer = co_await fixture.connect(1);
        EXPECT_TRUE(co_await fixture.send(message::Headers{chain.headers}, peer));
        auto sent = co_await peer.take();
        // One GetData carries the sixteen hashes. requested flattens the messages it is given, so
        // this count is what tells one message from sixteen.
        EXPECT_EQ(sent.size(), 1u);
        EXPECT_EQ(requested(sent),
                  std::vector<Hash256>(chain.hashes.begin(), chain.hashes.begin() + 16));

        // The first block arrives: one slot frees, and the next waiting block is asked for.
        EXPECT_TRUE(co_await fixture.send(message::Block{chain.blocks[0]}, peer));
        sent = co_await peer.take();
        EXPECT_EQ(sent.size(), 1u);
        EXPECT_EQ(requested(sent), std::vector<Hash256>{chain.hashes[16]});
        EXPECT_EQ(fixture.height(), 1u);
        co_await fixture.disconnect_all();
    }());
    EXPECT_TRUE(log.contains("HEADERS_NEED_BLOCKS: peer=PeerId("));
    // The peer connected with height 0, so the 20 comes from the twenty headers it sent.
    EXPECT_TRUE(log.contains("[IBD] sync progress 0% our_height=0 peer_height=20 pct=0"));
    EXPECT_FALSE(log.contains("IBD_CONTINUE"));
    EXPECT_TRUE(log.contains("IBD_DISPATCH_PENDING"));
}

TEST(SyncTest, HeadersThatBreakTheChainOrLackWorkAreRefused) {
    ServiceFixture fixture;
    const auto blocks = UnseenChain(fixture.tip(), 1, 3).blocks;
    // A mined header whose nonce is moved on until the hash misses the target. It still follows
    // the genesis block, so it connects to our chain and what it lacks is the work.
    BlockHeader unworked = blocks[0].header;
    while (consensus::check_proof_of_work(unworked.hash(), unworked.difficulty_target)) {
        ++unworked.nonce;
    }
    // Properly mined, but on a parent the node does not have.
    const UnseenChain stranger(Hash256{{5}}, 8, 2);
    testing::DebugLog log;
    run_async([&]() -> awaitable<void> {
        auto peer = co_await fixture.connect(1);
        // The third header does not follow the second.
        EXPECT_TRUE(co_await fixture.send(
            message::Headers{{blocks[0].header, blocks[1].header, stranger.blocks[0].header}},
            peer));
        auto sent = co_await peer.take();
        // The Reject names the header that did not fit. As it is the sole message, it also shows
        // that the two good headers before it led to no request for their blocks.
        EXPECT_EQ(sent,
                  (std::vector<NetworkMessage>{message::Reject{
                      stranger.blocks[0].hash().to_hex(), 16, "header chain linkage broken"}}));

        // Headers growing from nothing we know are ignored.
        EXPECT_TRUE(co_await fixture.send(message::Headers{stranger.headers}, peer));
        EXPECT_TRUE((co_await peer.take()).empty());

        // A header without its work costs the peer its connection.
        EXPECT_TRUE(co_await fixture.send(message::Headers{{unworked}}, peer));
        sent = co_await peer.take();
        EXPECT_EQ(sent.size(), 1u);
        // The peer is gone and its address is refused as well, so this case has to come last: the
        // earlier ones need the peer connected.
        EXPECT_FALSE(co_await fixture.peers.get_peer(peer.id));
        EXPECT_FALSE(co_await fixture.peers.register_peer(peer.address, false));
        co_await fixture.disconnect_all();
    }());
    EXPECT_TRUE(log.contains("HEADERS_LINKAGE_FAIL"));
    EXPECT_TRUE(log.contains("HEADERS_UNCONNECTED"));
    EXPECT_TRUE(log.contains("HEADERS_WORK_FAIL"));
}

TEST(SyncTest, WithSixteenInFlightEveryMissingBlockWaits) {
    ServiceFixture fixture;
    const auto kept = kept_chain(19);
    // The first block of the second batch follows the last of the first, so that batch connects to
    // a block that is requested but not yet stored. No block is delivered in this test, so the
    // sixteen slots stay taken.
    const UnseenChain first({kept.begin(), kept.begin() + 16});
    const UnseenChain more({kept.begin() + 16, kept.end()});
    run_async([&]() -> awaitable<void> {
        auto peer = co_await fixture.connect(1);
        EXPECT_TRUE(co_await fixture.send(message::Headers{first.headers}, peer));
        EXPECT_EQ((co_await peer.take()).size(), 1u);
        // These grow from blocks already asked for, and all have to wait.
        EXPECT_TRUE(co_await fixture.send(message::Headers{more.headers}, peer));
        EXPECT_TRUE((co_await peer.take()).empty());
        // The same batch again asks for nothing twice.
        EXPECT_TRUE(co_await fixture.send(message::Headers{first.headers}, peer));
        EXPECT_TRUE((co_await peer.take()).empty());
        co_await fixture.disconnect_all();
    }());
}

}  // namespace
}  // namespace talyx::node::network
