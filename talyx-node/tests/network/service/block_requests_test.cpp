#include "network/service/block_requests.hpp"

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
    EXPECT_FALSE(requests.is_wanted(all[0]));
    EXPECT_TRUE(requests.is_wanted(all[19]));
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

}  // namespace
}  // namespace talyx::node::network
