#include <algorithm>

#include <gtest/gtest.h>

#include <talyx/node/network/address_allowance.hpp>
#include <talyx/runtime/async/task.hpp>

#include "p2p/drive_peer.hpp"
#include "p2p_test_support.hpp"

namespace talyx::cli::p2p {
namespace {

using boost::asio::awaitable;
using namespace testing;
using node::network::testing::connection_pair;
using node::network::testing::run_async;
using node::network::testing::sleep_for;
using node::network::testing::wait_until;
using DriveTask = runtime::async::TaskHandle<std::expected<void, DriveError>>;

awaitable<DriveTask> start_driver(NodeSide& side, Connection connection, bool is_outbound) {
    auto id = (co_await side.peers.register_peer(connection.peer_address(), is_outbound)).value();
    co_return runtime::async::spawn(co_await boost::asio::this_coro::executor,
                                    drive_peer(std::move(connection), side.listen_address,
                                               side.service, side.peers, side.discovery, id));
}

awaitable<std::pair<ScriptedPeer, DriveTask>> scripted(NodeSide& side) {
    auto pair = co_await connection_pair();
    auto driver = co_await start_driver(side, std::move(pair.server), false);
    co_return std::pair{ScriptedPeer{std::move(pair.client)}, std::move(driver)};
}

TEST(ConnectionTasks, TwoNodesShakeHandsAndTradeAddresses) {
    const auto elsewhere = ipv4(10, 0, 0, 7, 9000);
    const auto a_listen = ipv4(127, 0, 0, 1, 19101);
    const auto b_listen = ipv4(127, 0, 0, 1, 19102);
    // Each answers GetPeers with a stranger and both listening addresses.
    const std::vector<SocketAddress> listed{elsewhere, a_listen, b_listen};
    NodeSide a(a_listen, std::make_shared<RecordingReceiver>(0, listed));
    NodeSide b(b_listen, std::make_shared<RecordingReceiver>(0, listed));
    talyx::testing::LogCapture log;
    run_async([&]() -> awaitable<void> {
        auto pair = co_await connection_pair();
        auto closer = pair.client.writer();
        auto a_driver = co_await start_driver(a, std::move(pair.client), true);
        auto b_driver = co_await start_driver(b, std::move(pair.server), false);
        co_await wait_until([&] { return a.known().size() == 2 && b.known().size() == 2; });
        EXPECT_EQ(a.known(), (std::vector{elsewhere, b_listen}));
        EXPECT_EQ(b.known(), (std::vector{elsewhere, a_listen}));
        EXPECT_EQ(co_await a.peers.ready_peer_count(), 1u);
        EXPECT_EQ(co_await b.peers.ready_peer_count(), 1u);
        // The service saw GetPeers only: handshake messages and Peers stay with the driver.
        EXPECT_EQ(a.receiver->kinds(), std::vector<std::string>{"GetPeers"});
        // It heard once that the peer became Ready, to level heights with it.
        EXPECT_EQ(a.receiver->readied, 1);
        EXPECT_EQ(b.receiver->readied, 1);

        closer.disconnect();
        EXPECT_TRUE((co_await a_driver.join()).value());
        EXPECT_TRUE((co_await b_driver.join()).value());
        EXPECT_TRUE((co_await a.peers.peer_ids()).empty());
        EXPECT_TRUE((co_await b.peers.peer_ids()).empty());
        // And of the departure, to hand the peer's requests to others.
        EXPECT_EQ(a.receiver->departures, 1);
    }());
    auto text = log.text();
    EXPECT_NE(text.find("PEERS_RECEIVED"), std::string::npos);
    EXPECT_NE(text.find("count=3"), std::string::npos);
    EXPECT_NE(text.find("PEER_DISCONNECTED"), std::string::npos);
}

// A reply and a broadcast to the same peer leave in the order they were queued: the service
// broadcasts an Inv while it answers GetTip, so the Inv goes out before the Tip.
TEST(ConnectionTasks, RepliesQueueBehindWhatIsAlreadyQueuedForThePeer) {
    NodeSide side(ipv4(127, 0, 0, 1, 19104), std::make_shared<RecordingReceiver>(8));
    const message::Inv announcement{{InvItem{InvType::block, Hash256{{9}}}}};
    side.receiver->before_tip_reply = [&]() -> awaitable<void> {
        EXPECT_EQ(co_await side.peers.broadcast(announcement), 1u);
    };
    run_async([&]() -> awaitable<void> {
        auto [peer, driver] = co_await scripted(side);
        co_await peer.handshake(8);
        EXPECT_EQ(co_await peer.next_kind(), "GetPeers");
        for (int round = 0; round < 3; ++round) {
            co_await peer.send(message::GetTip{});
            EXPECT_EQ(co_await peer.next_kind(), "Inv") << "round " << round;
            EXPECT_EQ(co_await peer.next_kind(), "Tip") << "round " << round;
        }
        peer.connection.disconnect();
        EXPECT_TRUE((co_await driver.join()).value());
    }());
}

TEST(ConnectionTasks, MessagesBeforeTheHandshakeAreDropped) {
    NodeSide side(ipv4(127, 0, 0, 1, 19105), std::make_shared<RecordingReceiver>(0));
    run_async([&]() -> awaitable<void> {
        auto [peer, driver] = co_await scripted(side);
        EXPECT_EQ(co_await peer.next_kind(), "Version");
        co_await peer.send(message::GetTip{});
        co_await peer.send(message::Peers{{ipv4(10, 0, 0, 9, 9000)}});
        co_await peer.send(new_version(kNetworkId, 0));
        EXPECT_EQ(co_await peer.next_kind(), "VerAck");
        co_await peer.send(message::VerAck{});
        EXPECT_EQ(co_await peer.next_kind(), "GetPeers");
        co_await peer.send(message::GetTip{});
        EXPECT_EQ(co_await peer.next_kind(), "Tip");
        EXPECT_EQ(side.receiver->kinds(), std::vector<std::string>{"GetTip"});
        EXPECT_TRUE(side.known().empty());
        peer.connection.disconnect();
        EXPECT_TRUE((co_await driver.join()).value());
    }());
}

// A connection's Peers lists are learnt up to its allowance; a list past it is dropped whole.
TEST(ConnectionTasks, PeerListsOverTheConnectionsAllowanceAreDropped) {
    NodeSide side(ipv4(127, 0, 0, 1, 19108), std::make_shared<RecordingReceiver>(0));
    talyx::testing::LogCapture log(runtime::log::Level::debug);
    auto listed = [](std::uint8_t subnet, std::size_t count) {
        message::Peers list;
        for (std::size_t i = 0; i < count; ++i) {
            list.addresses.push_back(ipv4(10, subnet, static_cast<std::uint8_t>(i / 200),
                                          static_cast<std::uint8_t>(i % 200 + 1), 9000));
        }
        return list;
    };
    run_async([&]() -> awaitable<void> {
        auto [peer, driver] = co_await scripted(side);
        co_await peer.handshake(0);
        EXPECT_EQ(co_await peer.next_kind(), "GetPeers");
        co_await peer.send(listed(1, AddressAllowance::kBurst - 10));
        co_await peer.send(listed(2, 11));
        co_await peer.send(listed(3, 10));
        co_await peer.send(listed(4, 1));
        // The driver handles Peers in turn, so the lists are done once this is answered.
        co_await peer.send(message::GetTip{});
        EXPECT_EQ(co_await peer.next_kind(), "Tip");
        auto known = side.known();
        EXPECT_EQ(known.size(), AddressAllowance::kBurst);
        EXPECT_EQ(std::ranges::count_if(known,
                                        [](const SocketAddress& address) {
                                            return std::get<Ipv4>(address.ip).octets[1] == 2 ||
                                                   std::get<Ipv4>(address.ip).octets[1] == 4;
                                        }),
                  0);
        peer.connection.disconnect();
        EXPECT_TRUE((co_await driver.join()).value());
    }());
    auto text = log.text();
    EXPECT_NE(text.find("count=11: over its allowance"), std::string::npos) << text;
    EXPECT_NE(text.find("count=1: over its allowance"), std::string::npos) << text;
}

TEST(ConnectionTasks, VerAckFirstEndsTheConnectionAndRemovesThePeer) {
    NodeSide side(ipv4(127, 0, 0, 1, 19106), std::make_shared<RecordingReceiver>(0));
    talyx::testing::LogCapture log;
    run_async([&]() -> awaitable<void> {
        auto [peer, driver] = co_await scripted(side);
        EXPECT_EQ(co_await peer.next_kind(), "Version");
        co_await peer.send(message::VerAck{});
        EXPECT_TRUE((co_await driver.join()).value());
        EXPECT_TRUE((co_await side.peers.peer_ids()).empty());
        EXPECT_FALSE(co_await peer.connection.receive());
    }());
    EXPECT_NE(log.text().find("HANDSHAKE_ERROR: peer=127.0.0.1:"), std::string::npos);
    EXPECT_NE(log.text().find("error=handshake error: invalid handshake state"), std::string::npos);
}

TEST(ConnectionTasks, DriverFailsWithoutARegisteredPeer) {
    NodeSide side(ipv4(127, 0, 0, 1, 19107), std::make_shared<RecordingReceiver>(0));
    run_async([&]() -> awaitable<void> {
        auto pair = co_await connection_pair();
        auto driven = co_await drive_peer(std::move(pair.server), side.listen_address, side.service,
                                          side.peers, side.discovery, PeerId{42});
        EXPECT_EQ(driven ? "driven" : driven.error().message(), "peer not found: PeerId(42)");
    }());
}

// A flood of messages never has more than 16 handlers running; the rest wait unread.
TEST(ConnectionTasks, HandlersPerConnectionAreBounded) {
    NodeSide side(ipv4(127, 0, 0, 1, 19108), std::make_shared<RecordingReceiver>(0));
    side.receiver->hold = true;
    run_async([&]() -> awaitable<void> {
        auto [peer, driver] = co_await scripted(side);
        co_await peer.handshake(0);
        EXPECT_EQ(co_await peer.next_kind(), "GetPeers");
        for (std::uint64_t nonce = 0; nonce < 40; ++nonce) {
            co_await peer.send(message::Ping{nonce});
        }
        co_await wait_until([&] { return side.receiver->in_flight() == 16; });
        side.receiver->hold = false;
        co_await wait_until([&] { return side.receiver->pings_done == 40; });
        EXPECT_EQ(side.receiver->max_in_flight(), 16);
        peer.connection.disconnect();
        EXPECT_TRUE((co_await driver.join()).value());
    }());
}

// A peer streaming small frames does not keep the reader's thread: the reader gives it up after a
// short run of frames, so other work, the reaping of finished handlers among it, gets its turns.
TEST(ConnectionTasks, AStreamOfSmallFramesLeavesTheThreadToOtherWork) {
    NodeSide side(ipv4(127, 0, 0, 1, 19110), std::make_shared<RecordingReceiver>(0));
    constexpr int kPings = 2000;
    int most_between_turns = 0;
    run_async(
        [&]() -> awaitable<void> {
            auto [peer, driver] = co_await scripted(side);
            co_await peer.handshake(0);
            EXPECT_EQ(co_await peer.next_kind(), "GetPeers");
            auto stream = std::make_shared<node::network::FrameBytes>();
            for (std::uint64_t nonce = 0; nonce < kPings; ++nonce) {
                const auto frame = node::network::encode(message::Ping{nonce}).value();
                stream->insert(stream->end(), frame.begin(), frame.end());
            }
            EXPECT_TRUE(co_await peer.connection.writer().send_frame(std::move(stream)));
            for (int seen = side.receiver->pings_done; seen < kPings;) {
                co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                           boost::asio::use_awaitable);
                const int now = side.receiver->pings_done;
                most_between_turns = std::max(most_between_turns, now - seen);
                seen = now;
            }
            peer.connection.disconnect();
            EXPECT_TRUE((co_await driver.join()).value());
        }(),
        1);
    EXPECT_LE(most_between_turns, 4 * static_cast<int>(kPeerInFlightMessages));
}

// A peer that asks on without reading the answers is read no further once half its queue's bytes
// wait unread, until it takes them: none of its answers is dropped or refused, and it keeps its
// connection and its address.
TEST(ConnectionTasks, APeerThatDoesNotReadItsAnswersIsReadNoFurtherUntilItDoes) {
    NodeSide side(ipv4(127, 0, 0, 1, 19109), std::make_shared<RecordingReceiver>(0));
    // Answers of 160 kB each, 48 MB in all: far more than the queue and the sockets hold.
    constexpr std::uint32_t kHeaders = 2000;
    constexpr std::size_t kAnswerBytes = kHeaders * 80 + 10;
    constexpr std::size_t kRequests = 300;
    side.receiver->headers_per_answer = kHeaders;
    const auto handled = [&] { return side.receiver->kinds().size(); };
    run_async([&]() -> awaitable<void> {
        auto [peer, driver] = co_await scripted(side);
        co_await peer.handshake(0);
        EXPECT_EQ(co_await peer.next_kind(), "GetPeers");
        const PeerId id = (co_await side.peers.peer_ids()).front();
        for (std::size_t i = 0; i < kRequests; ++i) {
            co_await peer.send(message::GetHeaders{Hash256{}, kHeaders});
        }
        while ((co_await side.peers.queued_bytes(id)).value_or(0) < OutboundQueue::kMaxBytes / 2) {
            co_await sleep_for(std::chrono::milliseconds(1));
        }
        // Time to run on, had the reader not stopped: it goes on only as the writer gets bytes
        // into the sockets, and then only as far as the requests already in hand.
        for (int turn = 0; turn < 100; ++turn) {
            co_await sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_LT(handled(), kRequests);
        EXPECT_LE((co_await side.peers.queued_bytes(id)).value_or(0),
                  OutboundQueue::kMaxBytes / 2 + (kPeerInFlightMessages + 1) * kAnswerBytes);
        for (std::size_t i = 0; i < kRequests; ++i) {
            EXPECT_EQ(co_await peer.next_kind(), "Headers") << i;
        }
        EXPECT_TRUE(co_await side.peers.get_peer(id));
        EXPECT_EQ(co_await side.peers.punished_addresses(), 0u);
        peer.connection.disconnect();
        EXPECT_TRUE((co_await driver.join()).value());
    }());
}

}  // namespace
}  // namespace talyx::cli::p2p
