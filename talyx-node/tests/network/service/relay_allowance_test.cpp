// What peers may have the node judge and pass on of the community's traffic.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "network/service/relay_allowances.hpp"
#include "service_fixture.hpp"

namespace talyx::node::network {
namespace {

using boost::asio::awaitable;
using testing::FakePeer;
using testing::run_async;
using testing::ServiceFixture;

message::ChatMessage chat_line(std::string text, std::uint64_t nonce) {
    return message::ChatMessage{
        ChatMessagePayload{"u", "tlzsender", std::move(text), runtime::unix_seconds(), nonce, {}}};
}

// A flood from one connection goes no further than its allowance; the connection is not
// punished for it, and whatever else the others send still goes on.
TEST(RelayAllowance, AFloodFromOneConnectionPastItsAllowanceIsNotRelayed) {
    ServiceFixture fixture;
    talyx::testing::LogCapture log;
    run_async([&]() -> awaitable<void> {
        auto flooder = co_await fixture.connect(1);
        auto honest = co_await fixture.connect(2);
        auto watcher = co_await fixture.connect(3);
        const auto burst = static_cast<std::size_t>(RelayAllowances::kPerConnectionBurst);
        std::uint64_t nonce = 0;
        for (int i = 0; i < 100; ++i) {
            co_await fixture.send(chat_line("flood " + std::to_string(i), ++nonce), flooder);
        }
        EXPECT_EQ((co_await watcher.take()).size(), burst);
        EXPECT_EQ((co_await honest.take()).size(), burst);
        // Votes and claims share the allowance.
        const auto now = runtime::unix_seconds();
        co_await fixture.send(message::ChatBan{ChatBanPayload{"tlzbad", "spam", now, "v1", {}}},
                              flooder);
        co_await fixture.send(
            message::UsernameAnnounce{UsernameAnnouncePayload{"flood", "tlzf", {}, now}}, flooder);
        EXPECT_TRUE((co_await watcher.take()).empty());

        const auto from_honest = chat_line("hello", ++nonce);
        co_await fixture.send(from_honest, honest);
        EXPECT_EQ(co_await watcher.take(), std::vector<NetworkMessage>{from_honest});
        EXPECT_EQ(co_await flooder.take(), std::vector<NetworkMessage>{from_honest});

        // A second earns two more.
        fixture.clock.advance(std::chrono::seconds(1));
        for (int i = 0; i < 5; ++i) {
            co_await fixture.send(chat_line("later " + std::to_string(i), ++nonce), flooder);
        }
        EXPECT_EQ((co_await watcher.take()).size(), 2u);
        EXPECT_FALSE(*flooder.disconnected);
        EXPECT_TRUE(co_await fixture.peers.get_peer(flooder.id));
        co_await fixture.disconnect_all();
    }());
    EXPECT_EQ(talyx::testing::count_of(log.text(), "RELAY_ALLOWANCE_SPENT: peer="), 1u);
}

// Over-long lines from many connections for most of an hour, twenty times as many as the table of
// nonces holds, each refused and each counted: a line first seen before them is still refused
// within its hour, while a new one is taken.
TEST(RelayAllowance, ALineSeenWithinTheHourIsRefusedAfterAFloodLargerThanTheNonceTable) {
    community::CommunityLimits limits;
    limits.seen_nonces = 1'000;
    ServiceFixture fixture({}, limits);
    run_async([&]() -> awaitable<void> {
        std::vector<FakePeer> flooders;
        for (std::uint8_t subnet = 1; subnet <= 6; ++subnet) {
            flooders.push_back(co_await fixture.connect(subnet));
        }
        auto sender = co_await fixture.connect(10);
        auto replayer = co_await fixture.connect(11);
        auto watcher = co_await fixture.connect(12);
        const auto first = chat_line("first", 1);
        co_await fixture.send(first, sender);
        EXPECT_EQ(co_await watcher.take(), std::vector<NetworkMessage>{first});

        const std::string too_long(community::CommunityService::kMaxTextBytes + 1, 'x');
        std::uint64_t nonce = 100;
        std::size_t sent = 0;
        for (int step = 0; step < 300; ++step) {
            fixture.clock.advance(std::chrono::seconds(10));
            for (const FakePeer& flooder : flooders) {
                for (int i = 0; i < 12; ++i) {
                    co_await fixture.send(chat_line(too_long, ++nonce), flooder);
                    ++sent;
                }
            }
        }
        EXPECT_GT(sent, 20 * limits.seen_nonces);
        EXPECT_TRUE((co_await watcher.take()).empty());

        // Long enough for every allowance to refill, and still within the first line's hour.
        fixture.clock.advance(std::chrono::seconds(500));
        co_await fixture.send(first, replayer);
        EXPECT_TRUE((co_await watcher.take()).empty());
        const auto fresh = chat_line("fresh", 2);
        co_await fixture.send(fresh, replayer);
        EXPECT_EQ(co_await watcher.take(), std::vector<NetworkMessage>{fresh});
        co_await fixture.disconnect_all();
    }());
}

// Connections that come and go, each with a fresh allowance, still pass no more chat lines in an
// hour than nine tenths of the table of nonces; votes and claims are not held to that.
TEST(RelayAllowances, ConnectionsComingAndGoingPassNoMoreChatLinesThanTheNonceTableHolds) {
    constexpr std::size_t kSeenNonces = 10'000;
    RelayAllowances allowances(kSeenNonces);
    const auto start = runtime::MonotonicClock::time_point{} + std::chrono::hours(1);
    std::uint64_t next_peer = 1;
    std::size_t allowed = 0;
    for (int second = 0; second < 3600; ++second) {
        const auto now = start + std::chrono::seconds(second);
        for (int connection = 0; connection < 5; ++connection) {
            const PeerId peer{next_peer++};
            for (int line = 0; line < 20; ++line) {
                allowed += !allowances.take(peer, RelayAllowances::Kind::chat_line, now);
            }
            allowances.forget(peer);
        }
    }
    EXPECT_LE(allowed, kSeenNonces * 9 / 10);
    EXPECT_GE(allowed, kSeenNonces * 8 / 10);
    const auto last = start + std::chrono::seconds(3599);
    const PeerId newcomer{next_peer};
    const auto refused = allowances.take(newcomer, RelayAllowances::Kind::chat_line, last);
    EXPECT_TRUE(refused && refused->node_wide);
    EXPECT_FALSE(allowances.take(newcomer, RelayAllowances::Kind::vote_or_claim, last));
    EXPECT_EQ(allowances.connections(), 1u);
}

}  // namespace
}  // namespace talyx::node::network
