/*
 * Checks how PeerManager admits, evicts, bans and disconnects peers, and how frames reach them
 * through an OutboundQueue. Most tests register a peer, attach a FakeLink in place of a
 * connection, finish the handshake with complete_handshake, and then look at the queue, the
 * disconnect flag or the log. Limits are made small through PeerLimits or fake_link, and time
 * moves by FakeClock where expiry matters. The bodies are coroutines run by run_async, so they use
 * EXPECT rather than ASSERT, whose plain return a coroutine does not allow.
 */
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <talyx/node/network/peer_manager.hpp>
#include <talyx/runtime/async/task.hpp>
#include <talyx/testing/fake_clock.hpp>
#include <talyx/testing/log_capture.hpp>
#include <talyx/testing/network_support.hpp>

#include "network/manager/inbound_eviction.hpp"

namespace talyx::node::network {
namespace {

using boost::asio::awaitable;
using ::testing::HasSubstr;
using testing::ipv4;
using testing::kDevnetId;
using testing::run_async;

// The far end of a registered peer: its queue, and whether the manager asked to disconnect it.
struct FakeLink {
    std::shared_ptr<OutboundQueue> queue;
    // Held by shared pointer so that copies of the link and the manager's callback see one flag,
    // also after the link has been moved out of a helper.
    std::shared_ptr<std::atomic<bool>> disconnected = std::make_shared<std::atomic<bool>>(false);

    PeerSender sender() const {
        // The callback captures the flag and not the link, so the manager may call it after the
        // FakeLink itself is gone.
        return PeerSender{queue, [flag = disconnected] { *flag = true; }};
    }
};

// A coroutine because the queue needs the executor it runs on. The defaults are the queue's own
// limits; tests that want it full pass small ones.
awaitable<FakeLink> fake_link(std::size_t max_frames = OutboundQueue::kMaxFrames,
                              std::size_t max_bytes = OutboundQueue::kMaxBytes) {
    auto executor = co_await boost::asio::this_coro::executor;
    co_return FakeLink{std::make_shared<OutboundQueue>(executor, max_frames, max_bytes)};
}

// Brings a registered peer to Ready. The Version must come first, since a VerAck is refused while
// the peer is still connecting.
awaitable<void> complete_handshake(PeerManager& manager, PeerId id) {
    EXPECT_TRUE(co_await manager.handle_handshake_message(id, new_version(kDevnetId, 1)));
    EXPECT_TRUE(co_await manager.handle_handshake_message(id, message::VerAck{}));
}

// A Ready peer with a sender.
awaitable<std::pair<PeerId, FakeLink>> ready_peer(PeerManager& manager, SocketAddress address,
                                                  FakeLink link) {
    // Registers the peer as inbound, so the limit of four per subnet applies to the addresses a
    // test chooses.
    auto id = (co_await manager.register_peer(address, false)).value();
    EXPECT_TRUE(co_await manager.set_sender(id, link.sender()));
    co_await complete_handshake(manager, id);
    co_return std::pair{id, std::move(link)};
}

// Turns success into a word of its own, so that a peer admitted by mistake shows as "registered"
// against the expected refusal.
std::string refusal(const std::expected<PeerId, NetworkError>& registered) {
    return registered ? "registered" : registered.error().message();
}

// Ten zero bytes, then 0xff twice, then the IPv4 address: the form in which an IPv6 socket reports
// an IPv4 peer.
Ipv6 ipv4_mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return Ipv6{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d}};
}

// Counts by substring, so a shared prefix such as "BROADCAST_" counts each event whose name starts
// with it.
int occurrences(const std::string& text, const std::string& key) {
    int count = 0;
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        ++count;
    }
    return count;
}

TEST(PeerSubnetKey, KeysOfIpv4AndIpv6) {
    struct Case {
        IpAddress ip;
        std::string subnet;
        std::string network;
    };
    // IPv4 is grouped by its first three octets for the subnet and its first two for the network.
    // IPv6 uses the first three 16-bit groups and the first two, written in hex without leading
    // zeros: 00ab becomes ab.
    const std::vector<Case> cases = {
        {Ipv4{{10, 1, 2, 3}}, "10.1.2.0", "10.1.0.0/16"},
        // A dual-stack listener sees IPv4 peers in this form: keyed as the IPv4 address.
        {ipv4_mapped(10, 1, 2, 3), "10.1.2.0", "10.1.0.0/16"},
        {ipv4_mapped(1, 2, 3, 4), "1.2.3.0", "1.2.0.0/16"},
        {Ipv6{{0xfd, 0x00, 0x00, 0xab, 0x00, 0xcd, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x05}},
         "fd00:ab:cd::", "fd00:ab::/32"},
        // Not the mapped prefix: real IPv6 addresses, keyed as such.
        {Ipv6{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}}, "0:0:0::", "0:0::/32"},
        {Ipv6{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xfe, 1, 2, 3, 4}}, "0:0:0::", "0:0::/32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_string(c.ip));
        EXPECT_EQ(peer_subnet_key(c.ip), c.subnet);
        EXPECT_EQ(peer_network_key(c.ip), c.network);
    }
}

TEST(PeerManager, IPv4PeersOfADualStackListenerAreLimitedPerTheirOwnSubnet) {
    run_async([]() -> awaitable<void> {
        PeerManager manager(kDevnetId);
        auto mapped = [](std::uint8_t c, std::uint8_t d) {
            return SocketAddress{ipv4_mapped(10, 1, c, d), 1, 0, 0};
        };
        for (std::uint8_t d = 1; d <= 4; ++d) {
            EXPECT_TRUE(co_await manager.register_peer(mapped(2, d), false));
        }
        // Mapped and plain addresses share one count, so the four mapped peers in 10.1.2 shut out
        // a fifth in either form.
        EXPECT_EQ(refusal(co_await manager.register_peer(mapped(2, 9), false)),
                  "subnet peer limit reached (max 4 peers per /24 subnet)");
        EXPECT_EQ(refusal(co_await manager.register_peer(ipv4(10, 1, 2, 9, 1), false)),
                  "subnet peer limit reached (max 4 peers per /24 subnet)");
        // Keyed as IPv6, all mapped addresses would fall under "0:0:0::" and this one would be
        // refused too. It gets in because 10.1.3 is a subnet of its own.
        EXPECT_TRUE(co_await manager.register_peer(mapped(3, 1), false));
    }());
}

using Clock = runtime::MonotonicClock;

// A peer that connected at second `connected`, delivered a block and a transaction at the given
// seconds, and finished its handshake unless `ready` is false.
EvictionCandidate candidate(std::uint64_t id, std::string network, int connected,
                            std::optional<int> block = {}, std::optional<int> tx = {},
                            bool ready = true) {
    // Seconds count from the clock's zero point, so the cases can be written with small numbers
    // and no clock runs.
    auto at = [](int second) { return Clock::time_point{std::chrono::seconds(second)}; };
    return EvictionCandidate{
        PeerId{id},
        std::move(network),
        ready,
        at(connected),
        block ? std::optional{at(*block)} : std::nullopt,
        tx ? std::optional{at(*tx)} : std::nullopt,
    };
}

// Renders the choice as text such as "PeerId(3) handshake incomplete", which checks both the peer
// and the reason in one comparison.
std::string chosen(const std::optional<Eviction>& eviction) {
    if (!eviction) {
        return "none";
    }
    return to_string(eviction->id) + " " + std::string(eviction_reason_text(eviction->reason));
}

TEST(InboundEviction, ChoosesByHandshakeThenUsefulnessSparingDeliveriesAndNetworks) {
    // The three numbers say how many networks, block senders and transaction senders are spared,
    // in that order.
    const EvictionProtection one_each{1, 1, 1};
    struct Case {
        const char* name;
        std::vector<EvictionCandidate> peers;
        EvictionProtection protection;
        std::string expected;
    };
    // A peer is as useful as its latest delivery, or its connection time if it delivered nothing.
    // In the third eviction row, peer 1 is spared as the oldest of network A, 2 for its block at
    // 50 and 3 for its transaction at 40. Peer 5 connected before peer 4 but delivered at 10,
    // while 4 has only its connection at 4, so 4 goes. Networks are spared in the order of their
    // oldest peers, so with two spared, A from 0 and B from 1 stay and C goes.
    const std::vector<Case> cases{
        {"no inbound peer", {}, one_each, "none"},
        {"a peer short of its handshake goes first, the longest waiting of them",
         {candidate(1, "A", 0), candidate(2, "A", 5, {}, {}, false),
          candidate(3, "B", 3, {}, {}, false), candidate(4, "A", 1)},
         one_each,
         "PeerId(3) handshake incomplete"},
        {"the idlest goes once the oldest of its network is spared",
         {candidate(1, "A", 0), candidate(2, "A", 1), candidate(3, "A", 2)},
         one_each,
         "PeerId(2) least useful"},
        {"the latest block and transaction senders are spared; a delivery makes a peer useful "
         "since",
         {candidate(1, "A", 0), candidate(2, "A", 1, 50), candidate(3, "A", 2, {}, 40),
          candidate(4, "A", 4), candidate(5, "A", 3, {}, 10)},
         one_each,
         "PeerId(4) least useful"},
        {"a lone peer of another network is spared though idle longer",
         {candidate(1, "A", 0), candidate(2, "A", 2), candidate(3, "A", 3), candidate(4, "B", 1)},
         {2, 0, 0},
         "PeerId(2) least useful"},
        {"networks beyond the count spared are not",
         {candidate(1, "A", 0), candidate(2, "B", 1), candidate(3, "C", 2)},
         {2, 0, 0},
         "PeerId(3) least useful"},
        {"a peer that never delivered is not spared as a sender",
         {candidate(1, "A", 0), candidate(2, "A", 1), candidate(3, "A", 2, 9)},
         one_each,
         "PeerId(2) least useful"},
        {"every peer spared leaves no room",
         {candidate(1, "A", 0), candidate(2, "A", 1, 5), candidate(3, "A", 2, {}, 6)},
         one_each,
         "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chosen(choose_inbound_eviction(c.peers, c.protection)), c.expected) << c.name;
    }
}

// By default four networks, four block senders and four transaction senders are spared: twelve
// such peers leave no room, a thirteenth that gave nothing makes it.
TEST(InboundEviction, DefaultsSpareTwelvePeers) {
    std::vector<EvictionCandidate> peers;
    for (int i = 0; i < 4; ++i) {
        // Ids follow the position in the list, from 1. These four are the oldest peers of networks
        // N0 to N3 and use up the network protection.
        peers.push_back(candidate(peers.size() + 1, "N" + std::to_string(i), i));
    }
    for (int i = 0; i < 4; ++i) {
        // The senders all belong to N0 and are younger than its first peer, so nothing but their
        // deliveries can spare them.
        peers.push_back(candidate(peers.size() + 1, "N0", 10 + i, 100 + i));
        peers.push_back(candidate(peers.size() + 1, "N0", 20 + i, {}, 100 + i));
    }
    EXPECT_EQ(chosen(choose_inbound_eviction(peers)), "none");
    // The newest of all, and it still goes: its connection time does not help once the other
    // twelve are spared.
    peers.push_back(candidate(peers.size() + 1, "N0", 90));
    EXPECT_EQ(chosen(choose_inbound_eviction(peers)), "PeerId(13) least useful");
}

TEST(PeerManager, BanEndsExactlyAtItsExpiry) {
    node::testing::FakeClock clock;
    run_async([&]() -> awaitable<void> {
        PeerManager manager(kDevnetId, {}, clock.source());
        // The port in a ban does not count: 9000 is banned here, and ports 1 and 2 are refused
        // below, inbound and outbound alike.
        co_await manager.ban_peer(ipv4(10, 0, 0, 5, 9000), std::chrono::seconds(600));
        // One second of the ban is left, the last moment at which it must still hold.
        clock.advance(std::chrono::seconds(599));
        EXPECT_EQ(refusal(co_await manager.register_peer(ipv4(10, 0, 0, 5, 1), false)),
                  "peer is banned");
        EXPECT_EQ(refusal(co_await manager.register_peer(ipv4(10, 0, 0, 5, 2), true)),
                  "peer is banned");
        EXPECT_TRUE(co_await manager.register_peer(ipv4(10, 0, 0, 6, 1), false));
        // The IPv4-mapped form is the same address, whichever form was banned.
        Ipv6 mapped{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 5}};
        EXPECT_EQ(refusal(co_await manager.register_peer(SocketAddress{mapped, 1, 0, 0}, false)),
                  "peer is banned");
        Ipv6 mapped_other{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 7}};
        auto plain = (co_await manager.register_peer(ipv4(10, 0, 0, 7, 1), false)).value();
        // Banning the mapped form also removes the peer already registered under the plain one,
        // which the next line looks for.
        co_await manager.ban_peer(SocketAddress{mapped_other, 1, 0, 0}, std::chrono::seconds(60));
        EXPECT_FALSE(co_await manager.get_peer(plain));
        EXPECT_EQ(refusal(co_await manager.register_peer(ipv4(10, 0, 0, 7, 2), true)),
                  "peer is banned");

        // Exactly 600 seconds have now passed. The ban is over at its expiry, not one tick later,
        // and for both forms of the address.
        clock.advance(std::chrono::seconds(1));
        EXPECT_TRUE(co_await manager.register_peer(ipv4(10, 0, 0, 5, 3), false));
        EXPECT_TRUE(co_await manager.register_peer(SocketAddress{mapped, 2, 0, 0}, false));
    }());
}

TEST(PeerManager, OutboundLimitCountsOutboundEntriesInAnyState) {
    run_async([]() -> awaitable<void> {
        PeerManager manager(kDevnetId);
        std::vector<PeerId> outbound;
        // Sixteen is the default outbound limit. None of these peers has shaken hands, yet each
        // one holds a slot.
        for (std::uint8_t i = 1; i <= 16; ++i) {
            outbound.push_back(
                (co_await manager.register_peer(ipv4(10, 0, i, 1, 1), true)).value());
        }
        EXPECT_EQ(refusal(co_await manager.register_peer(ipv4(10, 0, 99, 1, 1), true)),
                  "outbound peer limit reached");
        // The inbound side has its own count, so the very address just refused as outbound gets
        // in.
        EXPECT_TRUE(co_await manager.register_peer(ipv4(10, 0, 99, 1, 1), false));
        // Removing any outbound entry frees its slot at once.
        co_await manager.remove_peer(outbound.front());
        EXPECT_TRUE(co_await manager.register_peer(ipv4(10, 0, 99, 1, 1), true));
    }());
}

TEST(PeerManager, InboundPeersPerSubnetAreLimited) {
    run_async([]() -> awaitable<void> {
        PeerManager manager(kDevnetId);
        for (std::uint8_t i = 1; i <= 4; ++i) {
            EXPECT_TRUE(co_await manager.register_peer(ipv4(192, 168, 5, i, 1), false));
        }
        EXPECT_EQ(refusal(co_await manager.register_peer(ipv4(192, 168, 5, 200, 1), false)),
                  "subnet peer limit reached (max 4 peers per /24 subnet)");
        EXPECT_TRUE(co_await manager.register_peer(ipv4(192, 168, 6, 1, 1), false));
        // Only inbound peers count toward the subnet limit; the node's own outbound connection
        // into the full subnet is allowed.
        EXPECT_TRUE(co_await manager.register_peer(ipv4(192, 168, 5, 9, 1), true));

        // The first three groups, 2001:db8:1, are the same for these addresses and make the key.
        // The varying fourth group does not give a peer a subnet of its own.
        auto v6 = [](std::uint8_t group4) {
            return SocketAddress{Ipv6{{0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, group4}}, 1, 0, 0};
        };
        for (std::uint8_t i = 1; i <= 4; ++i) {
            EXPECT_TRUE(co_await manager.register_peer(v6(i), false));
        }
        EXPECT_EQ(refusal(co_await manager.register_peer(v6(5), false)),
                  "subnet peer limit reached (max 4 peers per /24 subnet)");
    }());
}

// A full table makes room by evicting a peer still short of its handshake, the longest waiting,
// once, with one log line.
TEST(PeerManager, InboundPeersHaveATotalCap) {
    talyx::testing::LogCapture log;
    run_async([]() -> awaitable<void> {
        PeerManager manager(kDevnetId);
        FakeLink first_link = co_await fake_link();
        std::vector<PeerId> inbound;
        // Fills the default inbound limit of 117. The third octet is i, so each peer has its own
        // subnet and the subnet limit of four stays out of the way.
        for (int i = 0; i < 117; ++i) {
            auto address = ipv4(10, static_cast<std::uint8_t>(i / 200),
                                static_cast<std::uint8_t>(i % 200), 1, 1);
            inbound.push_back((co_await manager.register_peer(address, false)).value());
        }
        // Only the first peer, the one expected to go, needs a sender, since its flag must show
        // that the connection was ended too.
        EXPECT_TRUE(co_await manager.set_sender(inbound.front(), first_link.sender()));
        EXPECT_TRUE(co_await manager.register_peer(ipv4(11, 0, 0, 1, 1), false));
        EXPECT_FALSE(co_await manager.get_peer(inbound.front()));
        EXPECT_TRUE(*first_link.disconnected);
        // One went and one came, so the table is still exactly full.
        EXPECT_EQ((co_await manager.peer_ids()).size(), 117u);
        // An outbound peer does not use the inbound slots and evicts nobody, which takes the total
        // to 118.
        EXPECT_TRUE(co_await manager.register_peer(ipv4(11, 0, 0, 1, 1), true));
        EXPECT_EQ((co_await manager.peer_ids()).size(), 118u);
    }());
    const auto text = log.text();
    // The searches start from this event, so the address and reason cannot be matched by earlier
    // text, and a second eviction would be found.
    const auto first = text.find("PEER_EVICTED: peer=");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(text.find("address=10.0.0.1:1, reason=handshake incomplete", first),
              std::string::npos);
    EXPECT_EQ(text.find("PEER_EVICTED", first + 1), std::string::npos);
}

// Ready peers that gave nothing make room; a peer that delivered a block stays, and with every
// peer spared the newcomer is refused.
TEST(PeerManager, FullInboundSlotsEvictTheIdlestReadyPeer) {
    node::testing::FakeClock clock;
    run_async([&]() -> awaitable<void> {
        PeerManager manager(kDevnetId, PeerLimits{.max_inbound = 3}, clock.source());
        std::vector<std::pair<PeerId, FakeLink>> ready;
        for (std::uint8_t i = 1; i <= 3; ++i) {
            ready.push_back(
                co_await ready_peer(manager, ipv4(10, 0, i, 1, 1), co_await fake_link()));
            clock.advance(std::chrono::seconds(1));
        }
        // The first is its network's oldest peer, the second delivered: the third goes.
        co_await manager.note_delivery(ready[1].first, Delivery::block);
        auto newcomer = (co_await manager.register_peer(ipv4(10, 0, 9, 1, 1), false)).value();
        EXPECT_TRUE(*ready[2].second.disconnected);
        EXPECT_FALSE(*ready[0].second.disconnected);
        EXPECT_FALSE(*ready[1].second.disconnected);
        // Short of its handshake, the newcomer is the next to go.
        EXPECT_TRUE(co_await manager.register_peer(ipv4(10, 0, 10, 1, 1), false));
        EXPECT_FALSE(co_await manager.get_peer(newcomer));

        // Here the two peers lie in different /16 networks, and each is spared as the oldest of
        // its own. The refusal names the limit in force, 2.
        PeerManager spared(kDevnetId, PeerLimits{.max_inbound = 2}, clock.source());
        (void)co_await ready_peer(spared, ipv4(10, 1, 0, 1, 1), co_await fake_link());
        (void)co_await ready_peer(spared, ipv4(10, 2, 0, 1, 1), co_await fake_link());
        EXPECT_EQ(refusal(co_await spared.register_peer(ipv4(10, 3, 0, 1, 1), false)),
                  "inbound peer limit reached (max 2 peers)");
    }());
}

TEST(PeerManager, IdsStayUniqueUnderConcurrentRegistration) {
    auto ids = run_async([]() -> awaitable<std::vector<PeerId>> {
        auto executor = co_await boost::asio::this_coro::executor;
        // The raised limit keeps the default of 16 from refusing the 200 peers.
        PeerManager manager(kDevnetId, PeerLimits{.max_outbound = 1000});
        std::vector<runtime::async::TaskHandle<void>> tasks;
        tasks.reserve(200);
        for (int i = 0; i < 200; ++i) {
            tasks.push_back(
                runtime::async::spawn(executor, [](PeerManager m, int n) -> awaitable<void> {
                    auto address = ipv4(10, 0, static_cast<std::uint8_t>(n), 1, 1);
                    EXPECT_TRUE(co_await m.register_peer(address, true));
                }(manager, i)));
        }
        for (auto& task : tasks) {
            EXPECT_TRUE(co_await task.join());
        }
        co_return co_await manager.peer_ids();
    }());
    EXPECT_EQ(ids.size(), 200u);
    // The set folds equal ids together, so a repeated id would make it smaller than 200.
    EXPECT_EQ(std::set<PeerId>(ids.begin(), ids.end()).size(), 200u);
}

TEST(PeerManager, ConcurrentRegistrationsNeverPassTheLimitTogether) {
    auto admitted = run_async([]() -> awaitable<std::size_t> {
        auto executor = co_await boost::asio::this_coro::executor;
        PeerManager manager(kDevnetId);
        std::vector<runtime::async::TaskHandle<bool>> tasks;
        tasks.reserve(64);
        // Four times as many attempts as the default limit of 16. Checking the count and adding
        // the entry must act as one step, or several tasks could see the last free slot and all
        // take it.
        for (int i = 0; i < 64; ++i) {
            tasks.push_back(
                runtime::async::spawn(executor, [](PeerManager m, int n) -> awaitable<bool> {
                    auto address = ipv4(10, 0, static_cast<std::uint8_t>(n), 1, 1);
                    co_return (co_await m.register_peer(address, true)).has_value();
                }(manager, i)));
        }
        for (auto& task : tasks) {
            // This says that the task ran to its end; its own result, admitted or not, is left to
            // the count below.
            EXPECT_TRUE(co_await task.join());
        }
        co_return (co_await manager.peer_ids()).size();
    }());
    EXPECT_EQ(admitted, 16u);
}

TEST(PeerManager, SendToPeerRefusals) {
    run_async([]() -> awaitable<void> {
        PeerManager manager(kDevnetId);
        // Gives the error text, or "sent", so each stage below is one comparison.
        auto send_text = [&](PeerId id) -> awaitable<std::string> {
            auto sent = co_await manager.send_to_peer(id, message::Ping{1});
            co_return sent ? std::string("sent") : sent.error().message();
        };
        EXPECT_EQ(co_await send_text(PeerId{1}), "peer not found: PeerId(1)");

        auto connecting = (co_await manager.register_peer(ipv4(10, 0, 0, 1, 1), false)).value();
        EXPECT_EQ(co_await send_text(connecting), "peer not ready: " + to_string(connecting));
        // After the Version alone the peer is in version_received, which still does not count as
        // ready.
        EXPECT_TRUE(
            co_await manager.handle_handshake_message(connecting, new_version(kDevnetId, 0)));
        EXPECT_EQ(co_await send_text(connecting), "peer not ready: " + to_string(connecting));

        // A handshake can finish without a sender. Such a peer counts as ready but cannot be sent
        // to, and the error says why.
        auto no_sender = (co_await manager.register_peer(ipv4(10, 0, 1, 1, 1), false)).value();
        co_await complete_handshake(manager, no_sender);
        EXPECT_EQ(co_await send_text(no_sender), "send error: peer has no sender");
        EXPECT_EQ(co_await manager.ready_peer_count(), 1u);

        auto [ready, link] =
            co_await ready_peer(manager, ipv4(10, 0, 2, 1, 1), co_await fake_link());
        EXPECT_EQ(co_await send_text(ready), "sent");
        // The link and the manager hold the same queue, so closing it here acts like the end of
        // the connection. The peer's entry is still there, hence a send error and not "peer not
        // found".
        link.queue->close();
        EXPECT_EQ(co_await send_text(ready), "send error: send failed: channel closed");
    }());
}

TEST(PeerManager, ReadyPeerDirectionsCountOnlyReadyPeersBySide) {
    run_async([]() -> awaitable<void> {
        PeerManager manager(kDevnetId);
        // No sender is attached: being ready depends on the handshake alone.
        auto ready_on = [&](SocketAddress address, bool is_outbound) -> awaitable<void> {
            auto id = (co_await manager.register_peer(address, is_outbound)).value();
            co_await complete_handshake(manager, id);
        };
        co_await ready_on(ipv4(10, 0, 0, 1, 1), false);
        co_await ready_on(ipv4(10, 0, 1, 1, 1), true);
        co_await ready_on(ipv4(10, 0, 2, 1, 1), true);
        // Still shaking hands: not counted.
        (void)co_await manager.register_peer(ipv4(10, 0, 3, 1, 1), true);
        // One inbound and two outbound; the two add up to ready_peer_count.
        EXPECT_EQ(co_await manager.ready_peer_directions(), (ReadyPeerDirections{1, 2}));
        EXPECT_EQ(co_await manager.ready_peer_count(), 3u);
    }());
}

// A flood the slow peer never reads, over three hours: what does not fit its queue is dropped for
// it alone, told of once a minute, and never costs it its connection or its address.
TEST(PeerManager, RelaysThatDoNotFitAPeersQueueAreDroppedForItAndNeverBanIt) {
    node::testing::FakeClock clock;
    talyx::testing::LogCapture log;
    run_async([&]() -> awaitable<void> {
        PeerManager manager(kDevnetId, {}, clock.source());
        // The slow peer's queue holds two frames or 1000 bytes. Its reader is never simulated, so
        // what goes in stays.
        auto [slow, slow_link] =
            co_await ready_peer(manager, ipv4(10, 0, 0, 1, 1), co_await fake_link(2, 1000));
        auto [fast, fast_link] =
            co_await ready_peer(manager, ipv4(10, 0, 1, 1, 1), co_await fake_link());
        EXPECT_EQ(co_await manager.broadcast(message::Ping{1}), 2u);
        // With Ping 1 already waiting, this second frame fills the slow queue, and each relay from
        // here on is a drop.
        EXPECT_EQ(co_await manager.broadcast_except(fast, message::Ping{2}), 1u);
        for (int step = 0; step < 9; ++step) {
            clock.advance(std::chrono::minutes(20));
            for (std::uint64_t i = 0; i < 10; ++i) {
                EXPECT_EQ(co_await manager.broadcast(message::Ping{i}), 1u);
                // Taking one frame per broadcast keeps the fast queue from growing, so the count
                // of 1 above is always the fast peer.
                EXPECT_TRUE(co_await fast_link.queue->next());
            }
            // The eleventh drop of the step: ten broadcasts and this direct relay.
            EXPECT_FALSE(co_await manager.relay_to_peer(slow, message::Ping{3}));
        }
        // Too large for its bytes, however few frames wait.
        EXPECT_TRUE(co_await slow_link.queue->next());
        // One slot has just been freed, so the refusal comes from the bytes: the block's frame is
        // larger than the 1000 allowed.
        EXPECT_EQ(co_await manager.broadcast(message::Block{testing::sample_block(1, 2000)}), 1u);
        // Nine steps of eleven drops and the block make 100.
        EXPECT_EQ(slow_link.queue->dropped(), 9u * 11 + 1);
        EXPECT_FALSE(*slow_link.disconnected);
        EXPECT_TRUE(co_await manager.get_peer(slow));
        // The slow peer's address can still register, which it could not if the drops had led to a
        // ban.
        EXPECT_TRUE(co_await manager.register_peer(ipv4(10, 0, 0, 1, 9), false));
        EXPECT_EQ(co_await manager.punished_addresses(), 0u);
        co_await manager.disconnect_peer(slow);
        co_await manager.disconnect_peer(fast);
    }());
    // At the first drop of each burst, with the drops since the one before; the block came
    // within the last minute.
    EXPECT_EQ(occurrences(log.text(), "PEER_QUEUE_FULL"), 9);
    // The first line reports a single drop. Each later one reports the ten that followed the
    // previous line and the one that triggered it, which makes eleven, eight times.
    EXPECT_EQ(occurrences(log.text(), "dropped=11"), 8);
}

// What a peer must get goes on past where relays are dropped, up to twice as far; past that it is
// refused, and still the peer keeps its connection.
TEST(PeerManager, WhatAPeerMustGetFitsPastWhereRelaysAreDroppedWithoutEndingItsConnection) {
    run_async([]() -> awaitable<void> {
        PeerManager manager(kDevnetId);
        // With a limit of two frames, relays stop at two and send_to_peer stops at four.
        auto [id, link] = co_await ready_peer(manager, ipv4(10, 0, 0, 1, 1), co_await fake_link(2));
        EXPECT_TRUE(co_await manager.send_to_peer(id, message::Ping{1}));
        EXPECT_TRUE(co_await manager.send_to_peer(id, message::Ping{2}));
        // Pings 3 and 4 are relays and are dropped, while 5 and 6, sent with send_to_peer, still
        // go into the same queue.
        EXPECT_EQ(co_await manager.broadcast(message::Ping{3}), 0u);
        EXPECT_FALSE(co_await manager.relay_to_peer(id, message::Ping{4}));
        EXPECT_TRUE(co_await manager.send_to_peer(id, message::Ping{5}));
        EXPECT_TRUE(co_await manager.send_to_peer(id, message::Ping{6}));
        auto refused = co_await manager.send_to_peer(id, message::Ping{7});
        EXPECT_EQ(refused ? std::string("sent") : refused.error().message(),
                  "send error: send failed: queue full");
        EXPECT_FALSE(*link.disconnected);
        EXPECT_TRUE(co_await manager.get_peer(id));
        // The accepted frames come out in the order they went in; the dropped relays and the
        // refused Ping 7 leave no trace.
        for (std::uint64_t nonce : {1, 2, 5, 6}) {
            EXPECT_EQ(decode(**co_await link.queue->next()), NetworkMessage(message::Ping{nonce}));
        }
        co_await manager.disconnect_peer(id);
    }());
}

// The reader of a peer that has a full queue's worth unread waits until the peer takes some, or
// until its queue closes.
TEST(OutboundQueue, AReaderWaitsWhileThePeerHasAFullQueueUnread) {
    run_async([]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        auto queue = std::make_shared<OutboundQueue>(executor, 2, 1000);
        auto frame = [](std::size_t size) {
            return std::make_shared<const FrameBytes>(FrameBytes(size, 1));
        };
        auto released = std::make_shared<std::atomic<int>>(0);
        // The captures live in this lambda object, which has to outlast the coroutines it starts.
        // It does, because the test waits for each release before it returns.
        auto reader = [queue, released]() -> awaitable<void> {
            co_await queue->wait_until_drained();
            ++*released;
        };
        // With nothing queued the call must return at once, or the test would hang here.
        co_await queue->wait_until_drained();
        struct Case {
            std::size_t frames;
            std::size_t size;
        };
        // Two frames fill it by count; one of half its bytes by size.
        for (const Case full : {Case{2, 10}, Case{1, 500}}) {
            for (std::size_t i = 0; i < full.frames; ++i) {
                EXPECT_TRUE(queue->push(frame(full.size)));
            }
            const int before = *released;
            runtime::async::spawn(executor, reader());
            // Gives the reader twenty chances to run. Without them an unchanged count might just
            // mean that it had not started.
            for (int turn = 0; turn < 20; ++turn) {
                co_await testing::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(*released, before);
            // Taking a single frame is enough to wake the reader: in the first case the second
            // frame is still queued.
            EXPECT_TRUE(co_await queue->next());
            co_await testing::wait_until([&] { return *released == before + 1; });
            // Emptied so that the next case starts from zero frames and bytes.
            while (queue->queued_bytes() > 0) {
                EXPECT_TRUE(co_await queue->next());
            }
        }
        // 600 of 1000 bytes is over half, so the reader would have to wait. No frame is taken this
        // time; only the close can let it go.
        EXPECT_TRUE(queue->push(frame(600)));
        runtime::async::spawn(executor, reader());
        queue->close();
        // Two releases came from the cases above, and the third is due to the close.
        co_await testing::wait_until([&] { return *released == 3; });
    }());
}

TEST(OutboundQueue, WithTheSharedBudgetSpentOnlyPeersHoldingMoreThanTheirShareAreRefused) {
    run_async([]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        // A budget of 3000 bytes for both queues, with a share of 1000 for each. The queues' own
        // limits are far higher, so a refusal here comes from the budget.
        auto shared = std::make_shared<SharedBudget>(3'000);
        OutboundQueue hoarder(executor, 100, 100'000, shared, 1'000);
        OutboundQueue reader(executor, 100, 100'000, shared, 1'000);
        auto frame = [] { return std::make_shared<const FrameBytes>(FrameBytes(600, 1)); };
        // Five frames of 600 bytes spend the budget exactly. The hoarder then holds 3000, well
        // over its share, so its sixth is refused.
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(hoarder.push(frame()));
        }
        EXPECT_EQ(hoarder.push(frame()), std::unexpected(QueueRefusal::node_full));
        // A broadcast is one copy for every peer: it counts toward the queue alone.
        EXPECT_TRUE(hoarder.push_broadcast(frame()));
        // A peer holding less than its share still gets its answers.
        EXPECT_TRUE(reader.push(frame()));
        EXPECT_TRUE(reader.push(frame()));
        EXPECT_EQ(reader.push(frame()), std::unexpected(QueueRefusal::node_full));
        // What the writer takes, and what a closed queue drops, is given back.
        EXPECT_TRUE(co_await reader.next());
        // 4200 less the 600 just taken. The hoarder's broadcast frame is not in the figure.
        EXPECT_EQ(shared->used(), 3'600u);
        hoarder.close();
        // The close gives back the hoarder's five counted frames, 3000 bytes. The broadcast frame
        // was never charged, so nothing is given back for it.
        EXPECT_EQ(shared->used(), 600u);
        EXPECT_TRUE(reader.push(frame()));
    }());
}

// A queue closed while its connection is still ending frees its frames at once, not only their
// count: the memory must go with the bytes the budget gives back.
TEST(OutboundQueue, ClosingLetsGoOfTheQueuedFrames) {
    run_async([]() -> awaitable<void> {
        OutboundQueue queue(co_await boost::asio::this_coro::executor);
        // Weak pointers watch the frames without keeping them alive.
        std::vector<std::weak_ptr<const FrameBytes>> queued;
        for (int i = 0; i < 3; ++i) {
            auto frame = std::make_shared<const FrameBytes>(FrameBytes(600, 1));
            queued.push_back(frame);
            // Moved in, so that the queue is the sole owner; a copy left here would hide whether
            // it lets go.
            EXPECT_TRUE(queue.push(std::move(frame)));
        }
        queue.close();
        // The queue object still exists at this point, so the frames can only have been freed by
        // close().
        for (const auto& frame : queued) {
            EXPECT_TRUE(frame.expired());
        }
        EXPECT_EQ(queue.push(std::make_shared<const FrameBytes>(FrameBytes(600, 1))),
                  std::unexpected(QueueRefusal::closed));
    }());
}

TEST(PeerManager, BroadcastSharesOneEncodedFrame) {
    run_async([]() -> awaitable<void> {
        PeerManager manager(kDevnetId);
        std::vector<FakeLink> links;
        for (std::uint8_t i = 1; i <= 3; ++i) {
            links.push_back(
                (co_await ready_peer(manager, ipv4(10, 0, i, 1, 1), co_await fake_link())).second);
        }
        // A block of some size, where one copy per peer would cost real memory.
        auto block = testing::sample_block(4, 5000);
        EXPECT_EQ(co_await manager.broadcast(message::Block{block}), 3u);
        std::set<const FrameBytes*> frames;
        for (auto& link : links) {
            auto frame = co_await link.queue->next();
            EXPECT_TRUE(frame);
            // An EXPECT does not stop the test, so the frame is tested again before it is read.
            if (frame) {
                EXPECT_EQ(decode(**frame), NetworkMessage(message::Block{block}));
                frames.insert(frame->get());
            }
        }
        // The set holds the addresses of the frames, not their contents: one entry means that the
        // three queues pointed at the same buffer.
        EXPECT_EQ(frames.size(), 1u);
    }());
}

TEST(PeerManager, BroadcastExceptSkipsOnlyThatPeer) {
    run_async([]() -> awaitable<void> {
        PeerManager manager(kDevnetId);
        auto [first, first_link] =
            co_await ready_peer(manager, ipv4(10, 0, 1, 1, 1), co_await fake_link());
        auto [second, second_link] =
            co_await ready_peer(manager, ipv4(10, 0, 2, 1, 1), co_await fake_link());
        EXPECT_EQ(co_await manager.broadcast_except(first, message::Ping{1}), 1u);
        EXPECT_EQ(first_link.queue->queued_bytes(), 0u);
        EXPECT_GT(second_link.queue->queued_bytes(), 0u);
        // An id that belongs to no peer excludes nobody, so both peers are reached.
        EXPECT_EQ(co_await manager.broadcast_except(PeerId{12345}, message::Ping{2}), 2u);
    }());
}

TEST(PeerManager, BlockBroadcastEvents) {
    auto block = testing::sample_block(21);
    std::string hash = block.hash().short_hex();
    {
        // Captured at debug level, as the events for single peers are looked for too. The inner
        // scope ends this capture before the second one begins.
        talyx::testing::LogCapture log(runtime::log::Level::debug);
        run_async([&]() -> awaitable<void> {
            PeerManager empty(kDevnetId);
            EXPECT_EQ(co_await empty.broadcast(message::Block{block}), 0u);
        }());
        EXPECT_THAT(log.text(),
                    HasSubstr("BROADCAST_START: hash=" + hash + ", height=21, ready_peers=0/0"));
        EXPECT_THAT(log.text(),
                    HasSubstr("BROADCAST_COMPLETE: hash=" + hash + ", height=21, sent=0"));
        // Start and complete are the only events with no peers; there is nothing to report per
        // peer.
        EXPECT_EQ(occurrences(log.text(), "BROADCAST_"), 2);
    }
    talyx::testing::LogCapture three(runtime::log::Level::debug);
    run_async([&]() -> awaitable<void> {
        PeerManager manager(kDevnetId);
        // The three peers differ on purpose: one ready with a sender, one ready without, and one
        // that has not shaken hands.
        co_await ready_peer(manager, ipv4(10, 0, 1, 1, 1), co_await fake_link());
        co_await complete_handshake(
            manager, (co_await manager.register_peer(ipv4(10, 0, 2, 1, 1), false)).value());
        EXPECT_TRUE(co_await manager.register_peer(ipv4(10, 0, 3, 1, 1), false));
        // The transaction reaches the same single peer but logs none of these events; the counts
        // below fit the block alone.
        EXPECT_EQ(co_await manager.broadcast(message::Tx{block.transactions.front()}), 1u);
        EXPECT_EQ(co_await manager.broadcast(message::Block{block}), 1u);
    }());
    std::string text = three.text();
    EXPECT_EQ(occurrences(text, "BROADCAST_START"), 1);
    EXPECT_EQ(occurrences(text, "BROADCAST_PEER_STATE"), 3);
    EXPECT_EQ(occurrences(text, "BROADCAST_SENT_TO_PEER"), 1);
    EXPECT_EQ(occurrences(text, "BROADCAST_NO_SENDER"), 1);
    EXPECT_EQ(occurrences(text, "BROADCAST_PEER_NOT_READY"), 1);
    // Two of three are ready, but only one can be sent to, which is why the completion line says
    // sent=1.
    EXPECT_THAT(text, HasSubstr("ready_peers=2/3"));
    EXPECT_THAT(text, HasSubstr("state=Connecting"));
    EXPECT_THAT(text, HasSubstr("BROADCAST_COMPLETE: hash=" + hash + ", height=21, sent=1"));
}

// The banned peer's writer sends what was queued before the ban (a Reject, say), then the queue
// ends, which ends the connection.
TEST(PeerManager, BanEndsEveryConnectionAtThatAddressAfterItsQueuedFrames) {
    run_async([]() -> awaitable<void> {
        PeerManager manager(kDevnetId);
        auto [banned, banned_link] =
            co_await ready_peer(manager, ipv4(10, 0, 0, 7, 1), co_await fake_link());
        auto [other, other_link] =
            co_await ready_peer(manager, ipv4(10, 0, 0, 8, 1), co_await fake_link());
        EXPECT_TRUE(co_await manager.send_to_peer(banned, message::Ping{1}));
        co_await manager.ban_peer(ipv4(10, 0, 0, 7, 5555), std::chrono::seconds(600));
        EXPECT_FALSE(co_await manager.get_peer(banned));
        EXPECT_TRUE(co_await manager.get_peer(other));
        // The queue takes nothing new from here on, but unlike after close() the frame queued
        // earlier can still be read.
        EXPECT_FALSE(banned_link.queue->push(std::make_shared<const FrameBytes>(FrameBytes{1})));
        auto last = co_await banned_link.queue->next();
        EXPECT_TRUE(last && decode(**last) == NetworkMessage(message::Ping{1}));
        // An empty result tells the writer that the queue has ended, so it must come after the
        // last frame and not before.
        EXPECT_FALSE(co_await banned_link.queue->next());
        EXPECT_FALSE(*other_link.disconnected);
        EXPECT_TRUE(co_await manager.send_to_peer(other, message::Ping{2}));
    }());
}

TEST(PeerManager, DisconnectPeerClosesItsConnection) {
    run_async([]() -> awaitable<void> {
        PeerManager manager(kDevnetId);
        auto [id, link] = co_await ready_peer(manager, ipv4(10, 0, 0, 7, 1), co_await fake_link());
        co_await manager.disconnect_peer(id);
        // In contrast to a ban, the connection is told to end through its callback, and the queue
        // refuses further frames.
        EXPECT_TRUE(*link.disconnected);
        EXPECT_FALSE(co_await manager.is_connected(ipv4(10, 0, 0, 7, 1)));
        EXPECT_FALSE(link.queue->push(std::make_shared<const FrameBytes>(FrameBytes{1})));
    }());
}

TEST(PeerManager, SweepDisconnectsStalledHandshakesAndDropsExpiredBans) {
    node::testing::FakeClock clock;
    run_async([&]() -> awaitable<void> {
        PeerManager manager(kDevnetId, {}, clock.source());
        FakeLink stalled_link = co_await fake_link();
        auto stalled = (co_await manager.register_peer(ipv4(10, 0, 0, 1, 1), false)).value();
        EXPECT_TRUE(co_await manager.set_sender(stalled, stalled_link.sender()));
        // Registered at the same clock reading as the stalled peer, so age alone cannot explain
        // why only one of them is swept.
        auto [ready, ready_link] =
            co_await ready_peer(manager, ipv4(10, 0, 1, 1, 1), co_await fake_link());
        co_await manager.ban_peer(ipv4(10, 0, 2, 1, 1), std::chrono::seconds(30));

        // One second short of the 60 allowed for a handshake: the sweep must leave the peer alone.
        clock.advance(std::chrono::seconds(59));
        co_await manager.sweep();
        EXPECT_TRUE(co_await manager.get_peer(stalled));

        // At exactly 60 seconds the stalled peer is removed and its connection ended. The
        // 30-second ban has run out as well, so its address can register again.
        clock.advance(std::chrono::seconds(1));
        co_await manager.sweep();
        EXPECT_FALSE(co_await manager.get_peer(stalled));
        EXPECT_TRUE(*stalled_link.disconnected);
        EXPECT_TRUE(co_await manager.get_peer(ready));
        EXPECT_FALSE(*ready_link.disconnected);
        EXPECT_TRUE(co_await manager.register_peer(ipv4(10, 0, 2, 1, 1), false));
    }());
}

TEST(PeerManager, PeriodicSweepRunsUntilAborted) {
    node::testing::FakeClock clock;
    run_async([&]() -> awaitable<void> {
        PeerManager manager(kDevnetId, {}, clock.source());
        auto stalled = (co_await manager.register_peer(ipv4(10, 0, 0, 1, 1), false)).value();
        // The peer is already old enough by the fake clock, while the sweeps themselves are spaced
        // by 5 real milliseconds. The first pass should remove it.
        clock.advance(std::chrono::seconds(60));
        auto sweeper = runtime::async::spawn(co_await boost::asio::this_coro::executor,
                                             manager.sweep_every(std::chrono::milliseconds(5)));
        // Sleeping between looks hands the executor to the sweeper; a loop without a pause could
        // keep it from running.
        while (co_await manager.get_peer(stalled)) {
            co_await testing::sleep_for(std::chrono::milliseconds(1));
        }
        sweeper.abort();
        // The sweep does not end by itself, so the join must report the cancellation and not a
        // normal return.
        EXPECT_EQ(
            co_await sweeper.join(),
            std::unexpected(runtime::async::AsyncError(runtime::async::async_error::Cancelled{})));
    }());
}

TEST(PeerManager, BanTableIsBoundedByEvictingTheSoonestExpiry) {
    node::testing::FakeClock clock;
    run_async([&]() -> awaitable<void> {
        PeerManager manager(kDevnetId, PeerLimits{.max_bans = 2}, clock.source());
        co_await manager.ban_peer(ipv4(10, 0, 0, 1, 1), std::chrono::seconds(100));
        co_await manager.ban_peer(ipv4(10, 0, 0, 2, 1), std::chrono::seconds(50));
        // The table holds two bans, so this third one pushes one out. The ban with 50 seconds left
        // goes, although the one with 100 was entered earlier, because it would have ended first
        // anyway.
        co_await manager.ban_peer(ipv4(10, 0, 0, 3, 1), std::chrono::seconds(200));
        EXPECT_TRUE(co_await manager.register_peer(ipv4(10, 0, 0, 2, 1), false));
        EXPECT_FALSE(co_await manager.register_peer(ipv4(10, 0, 0, 1, 1), false));
        EXPECT_FALSE(co_await manager.register_peer(ipv4(10, 0, 0, 3, 1), false));
    }());
}

TEST(PeerManager, HandshakeThroughTheManager) {
    run_async([]() -> awaitable<void> {
        PeerManager manager(kDevnetId);
        auto id = (co_await manager.register_peer(ipv4(10, 0, 0, 1, 1), false)).value();
        auto before = co_await manager.get_peer(id);
        auto refused = co_await manager.handle_handshake_message(
            id, message::Version{VersionMessage{1, "talyx-test-1", 5, 0, 0, ""}});
        // The manager puts "handshake error: " before the text that process_handshake_message
        // gives.
        EXPECT_EQ(refused ? std::string() : refused.error().message(),
                  "handshake error: network mismatch: expected talyx-dev-1, got talyx-test-1");
        // The refused Version leaves the entry as it was, and the same peer can still complete a
        // proper handshake below.
        EXPECT_EQ(co_await manager.get_peer(id), before);

        co_await complete_handshake(manager, id);
        auto peer = co_await manager.get_peer(id);
        // A missing peer reads as connecting, which fails the check without touching an empty
        // result.
        EXPECT_EQ(peer ? peer->state : PeerState::connecting, PeerState::ready);
        EXPECT_EQ(co_await manager.ready_peer_addresses(),
                  std::vector<SocketAddress>{ipv4(10, 0, 0, 1, 1)});

        co_await manager.remove_peer(id);
        // After removal the id means nothing to the manager, so a late message gets PeerNotFound
        // and not a handshake error.
        auto gone = co_await manager.handle_handshake_message(id, message::VerAck{});
        EXPECT_EQ(gone, std::unexpected(NetworkError(network_error::PeerNotFound{id})));
    }());
}

}  // namespace
}  // namespace talyx::node::network
