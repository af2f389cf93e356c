#include "network/service/block_requests.hpp"

#include <algorithm>
#include <ranges>
#include <vector>

#include <gtest/gtest.h>

namespace talyx::node::network {
namespace {

using Hash256 = BlockRequests::Hash256;
using TimePoint = BlockRequests::TimePoint;

std::vector<Hash256> hashes(std::uint8_t first, std::uint8_t count) {
    std::vector<Hash256> list;
    list.reserve(count);
    for (std::uint8_t i = 0; i < count; ++i) {
        list.push_back(Hash256{{static_cast<std::uint8_t>(first + i)}});
    }
    return list;
}

const TimePoint kStart{std::chrono::seconds(100)};

// Distinct hashes beyond the 255 that one byte numbers.
std::vector<Hash256> many_request_hashes(std::size_t count) {
    std::vector<Hash256> list(count);
    for (std::size_t i = 0; i < count; ++i) {
        list[i].bytes[0] = static_cast<std::uint8_t>(i);
        list[i].bytes[1] = static_cast<std::uint8_t>(i >> 8);
        list[i].bytes[2] = static_cast<std::uint8_t>(i >> 16);
        list[i].bytes[3] = 0xa5;
    }
    return list;
}

// Blocks each on the one before, the first on `root`; only their headers matter here.
std::vector<primitives::Block> linked_request_blocks(const Hash256& root, std::size_t count) {
    std::vector<primitives::Block> blocks(count);
    Hash256 parent = root;
    for (std::size_t i = 0; i < count; ++i) {
        blocks[i].header.prev_block_hash = parent;
        blocks[i].header.nonce = static_cast<std::uint32_t>(i);
        parent = blocks[i].hash();
    }
    return blocks;
}

TEST(BlockRequests, SixteenInFlightAndTheRestWaitInOrderOnce) {
    BlockRequests requests;
    auto all = hashes(1, 20);
    requests.mark_requested(std::span(all).first(10), PeerId{1}, kStart);
    EXPECT_EQ(requests.free_slots(), 6u);
    // Already in flight, repeated, or new: only the new ones queue, in order.
    std::vector<Hash256> offered = all;
    offered.push_back(all[15]);
    EXPECT_EQ(requests.enqueue(offered), 10u);
    EXPECT_EQ(requests.pending_count(), 10u);

    requests.arrived(all[0]);
    auto taken = requests.take_for(PeerId{2}, kStart);
    EXPECT_EQ(taken, std::vector<Hash256>(all.begin() + 10, all.begin() + 17));
    EXPECT_EQ(requests.in_flight_count(), 16u);
    EXPECT_EQ(requests.free_slots(), 0u);
    EXPECT_TRUE(requests.take_for(PeerId{2}, kStart).empty());
    EXPECT_EQ(requests.pending_count(), 3u);
    EXPECT_TRUE(requests.is_wanted(all[19]));
}

// Until it is accepted or refused, an arrived block is neither asked for nor queued again, and
// sync is not idle.
TEST(BlockRequests, AnArrivedBlockStaysWantedUntilSettled) {
    BlockRequests requests;
    auto two = hashes(1, 2);
    requests.mark_requested(two, PeerId{1}, kStart);
    EXPECT_TRUE(requests.arrived(two[0]));
    EXPECT_TRUE(requests.arrived(two[1]));
    EXPECT_EQ(requests.in_flight_count(), 0u);
    EXPECT_TRUE(requests.is_wanted(two[0]));
    EXPECT_EQ(requests.enqueue(two), 0u);
    EXPECT_FALSE(requests.idle());

    requests.take_run(std::span(two).first(1));
    EXPECT_FALSE(requests.is_wanted(two[0]));
    EXPECT_TRUE(requests.is_wanted(two[1]));
    EXPECT_FALSE(requests.idle());
    requests.take_run(std::span(two).subspan(1));
    EXPECT_TRUE(requests.idle());
}

TEST(BlockRequests, ReleasedRequestsGoBackToTheFrontInRequestOrder) {
    BlockRequests requests;
    auto first = hashes(1, 3);
    auto second = hashes(10, 2);
    auto waiting = hashes(20, 2);
    requests.mark_requested(first, PeerId{1}, kStart);
    requests.mark_requested(second, PeerId{2}, kStart + std::chrono::seconds(30));
    requests.enqueue(waiting);

    // Peer 1's NotFound releases only what was asked of peer 1.
    std::vector<Hash256> named{first[1], second[0]};
    auto not_found = requests.release_not_found(PeerId{1}, named);
    EXPECT_EQ(not_found.count, 1u);
    EXPECT_EQ(not_found.peers, std::vector<PeerId>{PeerId{1}});

    auto expired = requests.release_older_than(kStart + std::chrono::seconds(10));
    EXPECT_EQ(expired.count, 2u);
    auto departed = requests.release_peer(PeerId{2});
    EXPECT_EQ(departed.count, 2u);
    EXPECT_EQ(requests.in_flight_count(), 0u);

    // Front first: the last release, then the one before, each in request order.
    auto taken = requests.take_for(PeerId{3}, kStart);
    std::vector<Hash256> expected{second[0], second[1],  first[0],  first[2],
                                  first[1],  waiting[0], waiting[1]};
    EXPECT_EQ(taken, expected);
}

TEST(BlockRequests, RequestsOfDepartedPeersAreReleased) {
    BlockRequests requests;
    requests.mark_requested(hashes(1, 2), PeerId{1}, kStart);
    requests.mark_requested(hashes(5, 1), PeerId{2}, kStart);
    auto released = requests.release_absent([](PeerId peer) { return peer == PeerId{2}; });
    EXPECT_EQ(released.count, 2u);
    EXPECT_EQ(requests.in_flight_count(), 1u);
    EXPECT_EQ(requests.pending_count(), 2u);
}

TEST(BlockRequests, TheQueueIsCapped) {
    BlockRequests requests;
    std::vector<Hash256> many(BlockRequests::kMaxPending + 10);
    for (std::size_t i = 0; i < many.size(); ++i) {
        many[i].bytes[0] = static_cast<std::uint8_t>(i);
        many[i].bytes[1] = static_cast<std::uint8_t>(i >> 8);
        many[i].bytes[2] = static_cast<std::uint8_t>(i >> 16);
    }
    EXPECT_EQ(requests.enqueue(many), BlockRequests::kMaxPending);
    EXPECT_FALSE(requests.is_wanted(many.back()));

    // A released request makes room at the back.
    Hash256 asked{{0xff, 0xff, 0xff}};
    requests.mark_requested(std::span(&asked, 1), PeerId{1}, kStart);
    requests.release_peer(PeerId{1});
    EXPECT_EQ(requests.pending_count(), BlockRequests::kMaxPending);
    EXPECT_TRUE(requests.is_wanted(asked));
    EXPECT_FALSE(requests.is_wanted(many[BlockRequests::kMaxPending - 1]));
}

// A peer that delivers whole windows doubles the window up to its bound; one peer holds at most
// its own share, two fill the window, and a time-out halves it.
TEST(BlockRequests, TheWindowGrowsWithWholeWindowsDeliveredWithinItsBounds) {
    BlockRequests requests;
    const auto all = many_request_hashes(20'000);
    EXPECT_EQ(requests.enqueue(all), all.size());
    std::vector<std::size_t> taken_per_round;
    while (requests.window() < BlockRequests::kMaxWindow && taken_per_round.size() < 100) {
        const auto taken = requests.take_for(PeerId{1}, kStart);
        taken_per_round.push_back(taken.size());
        for (const Hash256& hash : taken) {
            EXPECT_TRUE(requests.arrived(hash));
        }
    }
    // Doubling from 16 to one peer's bound, which it then keeps to.
    ASSERT_GE(taken_per_round.size(), 7u);
    EXPECT_EQ(std::vector<std::size_t>(taken_per_round.begin(), taken_per_round.begin() + 7),
              (std::vector<std::size_t>{16, 32, 64, 128, 256, 512, 512}));
    EXPECT_TRUE(std::ranges::all_of(taken_per_round | std::views::drop(5), [](std::size_t n) {
        return n == BlockRequests::kMaxPeerWindow;
    }));
    EXPECT_EQ(requests.window(), BlockRequests::kMaxWindow);
    // A block nobody asked for changes nothing.
    EXPECT_FALSE(requests.arrived(Hash256{{0xee}}));

    // Every peer takes its own bound until the window is full.
    constexpr std::uint64_t kPeers = BlockRequests::kMaxWindow / BlockRequests::kMaxPeerWindow;
    for (std::uint64_t peer = 1; peer <= kPeers; ++peer) {
        EXPECT_EQ(requests.take_for(PeerId{peer}, kStart).size(), BlockRequests::kMaxPeerWindow);
    }
    EXPECT_EQ(requests.free_slots(), 0u);
    EXPECT_TRUE(requests.take_for(PeerId{kPeers + 1}, kStart).empty());

    auto expired = requests.release_older_than(kStart + std::chrono::seconds(1));
    EXPECT_EQ(expired.count, BlockRequests::kMaxWindow);
    EXPECT_EQ(requests.window(), BlockRequests::kMaxWindow / 2);
}

// Once blocks are known to be large, the bytes bound the requests before the block count does,
// per peer and in total.
TEST(BlockRequests, LargeBlocksAreAskedFewAtATime) {
    BlockRequests requests;
    requests.enqueue(many_request_hashes(100));
    // A first window of small blocks makes room for 32.
    for (const Hash256& hash : requests.take_for(PeerId{1}, kStart)) {
        requests.arrived(hash);
    }
    ASSERT_EQ(requests.window(), 2 * BlockRequests::kInitialWindow);
    requests.note_block_bytes(3 * 1024 * 1024);
    std::vector<std::size_t> taken;
    for (std::uint64_t peer = 1; peer <= 12; ++peer) {
        taken.push_back(requests.take_for(PeerId{peer}, kStart).size());
    }
    // 8 MiB a peer is two such blocks; 64 MiB in all is 21.
    EXPECT_EQ(taken, (std::vector<std::size_t>{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 0}));
    EXPECT_EQ(requests.in_flight_count(), 21u);
}

TEST(BlockRequests, BlocksAheadOfTheirParentWaitInTheWindowAndFollowItInChainOrder) {
    BlockRequests requests;
    const Hash256 root{{0x77}};
    const auto blocks = linked_request_blocks(root, 4);
    std::vector<Hash256> hashes;
    for (const auto& block : blocks) {
        hashes.push_back(block.hash());
    }
    requests.mark_requested(hashes, PeerId{1}, kStart);

    // The last three come first, newest first, each from its own peer.
    for (std::size_t i = 3; i >= 1; --i) {
        EXPECT_TRUE(requests.arrived(hashes[i]));
        ASSERT_TRUE(requests.should_hold(blocks[i].header.prev_block_hash, 1000)) << i;
        requests.hold(HeldBlock{blocks[i], blocks[i].hash(), PeerId{10 + i}, 1000});
    }
    EXPECT_EQ(requests.held_count(), 3u);
    EXPECT_EQ(requests.free_slots(), BlockRequests::kInitialWindow - 4);

    // Another child of a parent that one already waits for, and a child of a stranger, do not
    // wait.
    EXPECT_FALSE(requests.should_hold(hashes[1], 1000));
    // Nor does one that would take the held blocks past the bytes bound.
    const Hash256 other{{0x99}};
    requests.mark_requested(std::span(&other, 1), PeerId{2}, kStart);
    EXPECT_FALSE(requests.should_hold(other, BlockRequests::kMaxBytes - 2999));
    EXPECT_TRUE(requests.should_hold(other, BlockRequests::kMaxBytes - 3000));
    EXPECT_FALSE(requests.should_hold(root, 1000));

    EXPECT_TRUE(requests.arrived(hashes[0]));
    EXPECT_FALSE(requests.should_hold(root, 1000));
    const auto run = requests.take_run(std::span(hashes).first(1));
    ASSERT_EQ(run.size(), 3u);
    for (std::size_t i = 0; i < run.size(); ++i) {
        EXPECT_EQ(run[i].block, blocks[i + 1]);
        EXPECT_EQ(run[i].sender, PeerId{11 + i});
    }
    EXPECT_EQ(requests.held_count(), 0u);
    EXPECT_EQ(requests.free_slots(), BlockRequests::kInitialWindow - 1);
    // The last of the run is arriving until it is settled in turn.
    EXPECT_TRUE(requests.should_hold(hashes[3], 1000));
    EXPECT_TRUE(requests.take_run(std::span(hashes).subspan(1)).empty());
    EXPECT_FALSE(requests.should_hold(hashes[3], 1000));
}

// A peer that never answers holds the first block of a window whose every other block came from
// another peer and waits for it: once its request runs out, the parent is asked again at once.
TEST(BlockRequests, ChildrenFillingTheWindowDoNotKeepTheirParentFromBeingAskedAgain) {
    BlockRequests requests;
    const auto blocks = linked_request_blocks(Hash256{{0x55}}, BlockRequests::kInitialWindow + 1);
    std::vector<Hash256> hashes;
    for (const auto& block : blocks) {
        hashes.push_back(block.hash());
    }
    requests.mark_requested(std::span(hashes).first(1), PeerId{1}, kStart);
    requests.mark_requested(std::span(hashes).subspan(1), PeerId{2}, kStart);
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        ASSERT_TRUE(requests.arrived(hashes[i]));
        ASSERT_TRUE(requests.should_hold(blocks[i].header.prev_block_hash, 1000)) << i;
        requests.hold(HeldBlock{blocks[i], blocks[i].hash(), PeerId{2}, 1000});
    }
    EXPECT_EQ(requests.held_count(), BlockRequests::kInitialWindow);

    // The time-out halves the window to what the held blocks fill.
    EXPECT_EQ(requests.release_older_than(kStart + std::chrono::seconds(1)).count, 1u);
    EXPECT_EQ(requests.take_for(PeerId{2}, kStart + std::chrono::seconds(1)),
              std::vector<Hash256>{hashes[0]});
}

}  // namespace
}  // namespace talyx::node::network
