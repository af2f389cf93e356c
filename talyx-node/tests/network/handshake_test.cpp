/*
 * Checks the handshake at two levels. A table drives process_handshake_message through single
 * steps from a chosen state, and a loopback connection lets two PeerManagers shake hands through
 * real sends and receives. The path is connecting, then version_received once a matching Version
 * is in, then ready on VerAck. A message that does not fit the state, or a Version that does not
 * match, is refused and leaves the peer as it was.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/node/network/handshake.hpp>
#include <talyx/node/network/peer_manager.hpp>
#include <talyx/runtime/async/task.hpp>
#include <talyx/testing/network_support.hpp>

namespace talyx::node::network {
namespace {

using boost::asio::awaitable;
using testing::kDevnetId;
using testing::run_async;

// The default height of 9 differs from the 3 that peer_in records, so a refused Version that still
// wrote its height would show up in the comparison.
NetworkMessage version(std::uint32_t protocol, std::string network, std::uint32_t height = 9) {
    return message::Version{VersionMessage{protocol, std::move(network), height, 5, 6, "x"}};
}

// Builds a peer as it would stand on reaching the given state. Past connecting, it has the
// network, protocol and height that an accepted Version records; in connecting those fields keep
// what Peer::create gave them.
Peer peer_in(PeerState state) {
    Peer peer = Peer::create(testing::ipv4(10, 0, 0, 1, 1), false);
    if (state != PeerState::connecting) {
        peer.network = kDevnetId;
        peer.protocol_version = 1;
        peer.best_height = 3;
    }
    peer.state = state;
    return peer;
}

// One row: a peer in `from` receives one message and must end in `to`. Rows with an error have
// `to` equal to `from`, since a refusal moves nothing.
struct Step {
    const char* name;
    PeerState from;
    NetworkMessage received;
    std::optional<std::string> error;  // the display text, or nothing on success
    PeerState to;
};

TEST(Handshake, StepsOfTheStateMachine) {
    // The protocol is compared before the network, so version 2 from talyx-test-1 reports the
    // version. Network names must match exactly, letter case and blanks included, and the received
    // name is escaped before it enters the error text.
    std::vector<Step> steps = {
        {"version accepted", PeerState::connecting, version(1, "talyx-dev-1"), std::nullopt,
         PeerState::version_received},
        {"version 2", PeerState::connecting, version(2, "talyx-dev-1"),
         "protocol version mismatch: expected 1, got 2", PeerState::connecting},
        {"version 0", PeerState::connecting, version(0, "talyx-dev-1"),
         "protocol version mismatch: expected 1, got 0", PeerState::connecting},
        {"version checked before network", PeerState::connecting, version(2, "talyx-test-1"),
         "protocol version mismatch: expected 1, got 2", PeerState::connecting},
        {"other network", PeerState::connecting, version(1, "talyx-test-1"),
         "network mismatch: expected talyx-dev-1, got talyx-test-1", PeerState::connecting},
        {"letter case differs", PeerState::connecting, version(1, "TALYX-dev-1"),
         "network mismatch: expected talyx-dev-1, got TALYX-dev-1", PeerState::connecting},
        {"trailing blank", PeerState::connecting, version(1, "talyx-dev-1 "),
         "network mismatch: expected talyx-dev-1, got talyx-dev-1 ", PeerState::connecting},
        {"control characters escaped", PeerState::connecting, version(1, "evil\n\x1b[31m"),
         "network mismatch: expected talyx-dev-1, got evil\\n\\x1b[31m", PeerState::connecting},
        {"verack first", PeerState::connecting, message::VerAck{}, "invalid handshake state",
         PeerState::connecting},
        {"other message first", PeerState::connecting, message::Ping{1}, "invalid handshake state",
         PeerState::connecting},
        {"verack after version", PeerState::version_received, message::VerAck{}, std::nullopt,
         PeerState::ready},
        {"second version", PeerState::version_received, version(1, "talyx-dev-1", 77),
         "invalid handshake state", PeerState::version_received},
        {"version after ready", PeerState::ready, version(1, "talyx-dev-1"),
         "invalid handshake state", PeerState::ready},
        {"verack after ready", PeerState::ready, message::VerAck{}, "invalid handshake state",
         PeerState::ready},
    };
    for (const auto& step : steps) {
        Peer peer = peer_in(step.from);
        // A refusal must leave every compared field untouched, not only the state, so the whole
        // peer is kept for comparison.
        Peer before = peer;
        auto result = process_handshake_message(kDevnetId, peer, step.received);
        EXPECT_EQ(peer.state, step.to) << step.name;
        if (step.error) {
            // This has to be an ASSERT, because the next line reads error(), which a successful
            // result does not have.
            ASSERT_FALSE(result) << step.name;
            EXPECT_EQ(result.error().message(), *step.error) << step.name;
            EXPECT_EQ(peer, before) << step.name;
        } else {
            EXPECT_TRUE(result) << step.name;
        }
    }
}

TEST(Handshake, AnAcceptedVersionIsRecordedAndAnswered) {
    Peer peer = peer_in(PeerState::connecting);
    auto reply = process_handshake_message(kDevnetId, peer, version(1, "talyx-dev-1", 1234));
    ASSERT_TRUE(reply);
    // The result has two layers: the outer one tells whether the message was accepted, the inner
    // one holds the reply to send, if there is one.
    EXPECT_EQ(*reply, std::optional<NetworkMessage>(message::VerAck{}));
    EXPECT_EQ(peer.network, kDevnetId);
    EXPECT_EQ(peer.protocol_version, 1u);
    EXPECT_EQ(peer.best_height, 1234u);

    auto final_step = process_handshake_message(kDevnetId, peer, message::VerAck{});
    ASSERT_TRUE(final_step);
    // VerAck is accepted without an answer. A reply here would make the two sides acknowledge each
    // other without end.
    EXPECT_FALSE(final_step->has_value());
    EXPECT_EQ(peer.state, PeerState::ready);
}

// One side of a connection: sends its Version, then feeds what arrives to its manager and
// writes the replies until its peer is Ready.
awaitable<int> handshake_side(PeerManager& manager, Connection connection, bool outbound) {
    auto id = (co_await manager.register_peer(connection.peer_address(), outbound)).value();
    // Each side sends its Version before it reads. If both waited for the other to begin, neither
    // would get anywhere.
    EXPECT_TRUE(co_await connection.send(new_version(manager.network_id(), 0)));
    int received = 0;
    for (;;) {
        // The state is fetched again on each turn, as the manager changes it while handling a
        // message. Testing for ready before receive matters: after VerAck nothing more arrives,
        // and another read would wait for good.
        auto peer = co_await manager.get_peer(id);
        if (!peer || peer->state == PeerState::ready) {
            break;
        }
        auto message = co_await connection.receive();
        if (!message) {
            ADD_FAILURE() << message.error().message();
            break;
        }
        ++received;
        auto reply = co_await manager.handle_handshake_message(id, std::move(*message));
        if (!reply) {
            ADD_FAILURE() << reply.error().message();
            break;
        }
        // A Version yields a VerAck to send back; a VerAck yields an empty reply.
        if (*reply) {
            EXPECT_TRUE(co_await connection.send(**reply));
        }
    }
    co_return received;
}

TEST(Handshake, TwoEndpointsOnLoopbackBothReachReady) {
    auto [client_received, server_received] = run_async([]() -> awaitable<std::pair<int, int>> {
        auto executor = co_await boost::asio::this_coro::executor;
        // Each endpoint needs its own manager, since each keeps its own entry and state for the
        // other.
        PeerManager client_side{kDevnetId};
        PeerManager server_side{kDevnetId};
        auto pair = co_await testing::connection_pair();
        // Both sides must be running before either is joined, because each waits for messages that
        // the other sends.
        auto client =
            runtime::async::spawn(executor, handshake_side(client_side, pair.client, true));
        auto server =
            runtime::async::spawn(executor, handshake_side(server_side, pair.server, false));
        // A side that fails as a task counts as -1, which the checks against 2 below then report.
        int client_count = (co_await client.join()).value_or(-1);
        int server_count = (co_await server.join()).value_or(-1);
        EXPECT_EQ(co_await client_side.ready_peer_count(), 1u);
        EXPECT_EQ(co_await server_side.ready_peer_count(), 1u);
        co_return std::pair{client_count, server_count};
    }());
    // Each side reads the other's Version and VerAck: four handshake messages in all.
    EXPECT_EQ(client_received, 2);
    EXPECT_EQ(server_received, 2);
}

}  // namespace
}  // namespace talyx::node::network
