/*
 * Runs a node's listening and dialling tasks over real loopback sockets and judges them by the
 * peers they hold and the lines they log. Most tests bind port 0, read back the port the system
 * chose, spawn the tasks on the test's executor and poll until a peer count, an address list or a
 * log line shows the expected state. Nodes, clocks and log captures are declared outside the
 * coroutine, because spawned tasks may use them until it ends. Before it ends, tests that leave
 * peers connected empty the peer tables, so that no socket outlives its io_context.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <gtest/gtest.h>

#include <talyx/runtime/async/task.hpp>
#include <talyx/runtime/log.hpp>

#include "p2p/connector_support.hpp"
#include "p2p/discovery_loop.hpp"
#include "p2p/listener_task.hpp"
#include "p2p/seed_connection.hpp"
#include "p2p/start_p2p.hpp"
#include "p2p_test_support.hpp"

namespace talyx::cli::p2p {
namespace {

using boost::asio::awaitable;
using namespace testing;
using node::network::testing::loopback_acceptor;
using node::network::testing::run_async;
using node::network::testing::wait_until;

constexpr auto kShort = std::chrono::milliseconds(2);

// The search resumes one character after the start of a match, so overlapping matches count too:
// "aa" occurs twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(Backoff, DoublesUpToSixtySeconds) {
    std::vector<std::uint64_t> pauses{1};
    // Eight calls follow the initial 1. The sixth turns 32 into 60 instead of 64, and the last two
    // show that 60 stays 60.
    while (pauses.size() < 9) {
        pauses.push_back(next_backoff(pauses.back()));
    }
    EXPECT_EQ(pauses, (std::vector<std::uint64_t>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
}

TEST(Listener, FailsWhenUnboundOrTheAddressIsTaken) {
    run_async([&]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        Listener unbound(executor);
        auto accepted = co_await unbound.accept();
        // The error is read only when there is one; a success yields a fixed word that makes the
        // comparison fail with a readable message.
        EXPECT_EQ(accepted ? "accepted" : accepted.error().message(),
                  "IO error: listener not bound");
        Listener first(executor);
        EXPECT_TRUE(first.bind(ipv4(127, 0, 0, 1, 0)));
        Listener second(executor);
        // The first listener asked for port 0, so its local address supplies the port that is
        // really taken. It has to stay alive until this bind has been tried.
        auto bound = second.bind(*first.local_address());
        EXPECT_EQ(bound ? "bound" : bound.error().message(), "IO error: Address already in use");
    }());
}

// One node's context, listening on a loopback port of its own.
struct ListeningNode {
    // The address given here has port 0 and is only a placeholder until listen() or the test
    // stores the real one. The clock may be an empty function when a test does not steer time.
    ListeningNode(std::shared_ptr<RecordingReceiver> receiver, PeerDiscovery::WallClock clock)
        : receiver(std::move(receiver)),
          context(std::make_shared<P2pContext>(
              ipv4(127, 0, 0, 1, 0), PeerManager(kNetworkId),
              std::make_shared<SharedDiscovery>(PeerDiscovery({}, std::move(clock))))) {
        // Reconnects wait long enough not to race the end of a test.
        context->timings = ConnectorTimings{std::chrono::seconds(10), std::chrono::seconds(5),
                                            kShort, kShort, std::chrono::seconds(1)};
        // The parameter of the same name has been moved from by now, so the member must be named
        // through this.
        service = this->receiver;
    }

    // Binds port 0 and starts accepting.
    awaitable<void> listen() {
        auto executor = co_await boost::asio::this_coro::executor;
        Listener listener(executor);
        EXPECT_TRUE(listener.bind(ipv4(127, 0, 0, 1, 0)));
        // The address must be read before the listener is moved into the accept loop, and stored
        // before that loop starts. A replacement service likewise has to be in place before
        // listen() is called, since the loop is given the one held at that moment.
        context->listen_addr = *listener.local_address();
        runtime::async::spawn(executor, accept_loop(std::move(listener), context, service));
    }

    std::vector<SocketAddress> known() const {
        // Discovery is shared with the running tasks, so it is read under its mutex, and the list
        // is returned by value for use after the lock is gone.
        std::lock_guard lock(context->discovery->mutex);
        return context->discovery->discovery.known_addresses();
    }

    std::shared_ptr<RecordingReceiver> receiver;
    ContextHandle context;
    ServiceHandle service;
};

TEST(Listener, BannedPeerIsClosedWithoutAWord) {
    ListeningNode node(std::make_shared<RecordingReceiver>(0), {});
    talyx::testing::LogCapture log;
    run_async([&]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        // The client below connects from a port the system picks, not port 1, so the ban has to
        // apply to the address whatever the port.
        co_await node.context->peer_manager.ban_peer(ipv4(127, 0, 0, 1, 1),
                                                     std::chrono::seconds(600));
        co_await node.listen();
        boost::asio::ip::tcp::socket socket(executor);
        co_await socket.async_connect(to_endpoint(node.context->listen_addr),
                                      boost::asio::use_awaitable);
        std::array<std::uint8_t, 16> buffer{};
        // As a tuple the end of the stream arrives as an error code instead of an exception. Zero
        // bytes along with it prove that nothing was sent before the close.
        auto [error, read] = co_await socket.async_read_some(
            boost::asio::buffer(buffer), boost::asio::as_tuple(boost::asio::use_awaitable));
        EXPECT_EQ(error, boost::asio::error::eof);
        EXPECT_EQ(read, 0u);
        EXPECT_TRUE((co_await node.context->peer_manager.peer_ids()).empty());
    }());
    auto text = log.text();
    EXPECT_NE(text.find("PEER_INBOUND: 127.0.0.1:"), std::string::npos) << text;
    EXPECT_NE(text.find(": peer is banned"), std::string::npos) << text;
    EXPECT_NE(text.find("Rejected inbound peer 127.0.0.1:"), std::string::npos) << text;
}

TEST(SeedConnection, RetriesARefusingSeedUntilItAnswers) {
    talyx::testing::LogCapture log(runtime::log::Level::debug);
    ListeningNode node(std::make_shared<RecordingReceiver>(0), {});
    // Shortens the pauses between attempts, so that a retry follows soon after the port starts to
    // answer.
    node.context->timings.backoff_unit = kShort;
    run_async([&]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        // A port that refuses: bound once, then released.
        SocketAddress seed;
        {
            auto probe = loopback_acceptor(executor);
            seed = to_socket_address(probe.local_endpoint());
        }
        auto task =
            runtime::async::spawn(executor, seed_connection_task(seed, node.context, node.service));
        // The port is opened only after a failure has been logged; otherwise the first attempt
        // could succeed and no retry would be tried.
        co_await wait_until(
            [&] { return log.text().find("Failed to connect to seed") != std::string::npos; });
        boost::asio::ip::tcp::acceptor acceptor(executor);
        acceptor.open(boost::asio::ip::tcp::v4());
        // The port was bound a moment ago; this option lets it be bound again even if the system
        // still keeps old connections on it.
        acceptor.set_option(boost::asio::socket_base::reuse_address(true));
        acceptor.bind(to_endpoint(seed));
        acceptor.listen();
        auto socket = co_await acceptor.async_accept(boost::asio::use_awaitable);
        // The task is ended and joined before the table is emptied, so that it cannot add a peer
        // afterwards.
        task.abort();
        (void)co_await task.join();
        co_await forget_peers(node.context->peer_manager);
    }());
    auto text = log.text();
    EXPECT_GE(occurrences(text, "Failed to connect to seed 127.0.0.1:"), 1u) << text;
    EXPECT_LT(text.find("Failed to connect to seed"), text.find("PEER_SEED_CONNECTED: 127.0.0.1:"))
        << text;
}

// A and its two seed clients B and C: A tells each about the other, and B dials C on its next
// discovery pass.
TEST(DiscoveryLoop, ThreeNodesFindEachOther) {
    talyx::testing::LogCapture log(runtime::log::Level::debug);
    // All three nodes read this clock, and it stands still until the test moves it, which decides
    // when the next discovery pass falls due.
    std::atomic<std::uint64_t> now{1'000'000};
    auto clock = [&] { return now.load(); };
    ListeningNode b(std::make_shared<RecordingReceiver>(0), clock);
    ListeningNode c(std::make_shared<RecordingReceiver>(0), clock);
    ListeningNode a(std::make_shared<RecordingReceiver>(0), clock);
    run_async([&]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        co_await b.listen();
        co_await c.listen();
        // A answers GetPeers with both listening addresses.
        a.receiver = std::make_shared<RecordingReceiver>(
            0, std::vector{b.context->listen_addr, c.context->listen_addr});
        // The addresses in the answer exist only once b and c listen, so the receiver is replaced
        // here, and both handles must follow before a starts accepting.
        a.service = a.receiver;
        co_await a.listen();
        for (auto* client : {&b, &c}) {
            runtime::async::spawn(executor, seed_connection_task(a.context->listen_addr,
                                                                 client->context, client->service));
        }
        // Only b runs the loop. If c ran it too, both could dial each other and the count of one
        // discovered connection would no longer be certain.
        runtime::async::spawn(executor, discovery_loop(b.context, b.service));
        // The answer names b as well, so equality with c alone also shows that b leaves out its
        // own address. Moving the clock before this point could spend the pass while there is
        // nobody to dial.
        co_await wait_until([&] { return b.known() == std::vector{c.context->listen_addr}; });
        now += PeerDiscovery::kDiscoveryInterval;
        size_t b_ready = 0;
        size_t c_ready = 0;
        // Two peers each means the link to a plus the one between b and c. The counts must be
        // awaited, which the plain predicate of wait_until cannot do, hence the hand-written poll.
        while (b_ready < 2 || c_ready < 2) {
            co_await node::network::testing::sleep_for(std::chrono::milliseconds(1));
            b_ready = co_await b.context->peer_manager.ready_peer_count();
            c_ready = co_await c.context->peer_manager.ready_peer_count();
        }
        co_await wait_until([&] { return c.known() == std::vector{b.context->listen_addr}; });
        for (auto* node : {&a, &b, &c}) {
            co_await forget_peers(node->context->peer_manager);
        }
    }());
    auto text = log.text();
    EXPECT_EQ(occurrences(text, "PEER_DISCOVERED_CONNECTED"), 1u) << text;
    EXPECT_EQ(occurrences(text, "DISCOVERY_LOOP: attempting 1 new peers"), 1u) << text;
}

TEST(StartP2p, ListensAndDialsEveryBootstrapAddressButItsOwn) {
    talyx::testing::LogCapture log(runtime::log::Level::debug);
    ListeningNode seed(std::make_shared<RecordingReceiver>(0), {});
    // Filled in once the listening port is known, yet declared out here so that it outlives the
    // tasks started inside the coroutine.
    std::optional<ListeningNode> node;
    run_async([&]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        co_await seed.listen();
        Listener listener(executor);
        EXPECT_TRUE(listener.bind(ipv4(127, 0, 0, 1, 0)));
        auto listen = *listener.local_address();
        node.emplace(std::make_shared<RecordingReceiver>(0), PeerDiscovery::WallClock{});
        node->context->listen_addr = listen;
        // Of the three entries the first two lead back to the node itself: its exact address, and
        // the unspecified address with its own port. Only the last may be dialled.
        node->context->discovery = std::make_shared<SharedDiscovery>(
            PeerDiscovery({listen, ipv4(0, 0, 0, 0, listen.port), seed.context->listen_addr}));
        start_p2p(executor, node->context, node->service, std::move(listener));
        co_await wait_until(
            [&] { return log.text().find("PEER_SEED_CONNECTED") != std::string::npos; });
        // The node answers on its listening address.
        auto connected = co_await connect(listen);
        EXPECT_TRUE(connected);
        // The node counts the seed and the test's own connection, which stays open in this scope;
        // the seed counts just the node.
        co_await wait_for_peers(node->context->peer_manager, 2);
        co_await wait_for_peers(seed.context->peer_manager, 1);
        for (auto* side : {&seed, &*node}) {
            co_await forget_peers(side->context->peer_manager);
        }
    }());
    auto text = log.text();
    EXPECT_NE(text.find("DISCOVERY: connecting to 3 seed nodes"), std::string::npos) << text;
    EXPECT_NE(text.find("P2P listener started on 127.0.0.1:"), std::string::npos) << text;
    EXPECT_EQ(occurrences(text, "PEER_SEED_CONNECTED"), 1u) << text;
    // A dial to itself that failed would log "Failed to connect to seed". The line about 3 seed
    // nodes does not match, as the number stands between the words.
    EXPECT_EQ(occurrences(text, "to seed"), 0u) << text;
}

// Seed hosts that accept and then say nothing, counting the connections they hold.
struct SilentSeeds {
    // Remembers which host accepted the socket, so that hanging up lowers the right count.
    struct Held {
        std::size_t host;
        boost::asio::ip::tcp::socket socket;
    };

    // Guards every field below. It is taken after an accept has completed and never held across a
    // suspension.
    std::mutex mutex;
    std::vector<std::size_t> open_per_host;
    std::deque<Held> held;
    std::size_t accepted = 0;
    std::size_t most_open = 0;
    std::size_t most_open_to_one_host = 0;
    bool closed = false;

    // The host number indexes open_per_host, which must be sized before the first connection
    // arrives. The acceptor is taken by value and so lives as long as this coroutine.
    awaitable<void> serve(boost::asio::ip::tcp::acceptor acceptor, std::size_t host) {
        while (true) {
            auto socket = co_await acceptor.async_accept(boost::asio::use_awaitable);
            std::lock_guard lock(mutex);
            if (closed) {
                // Leaving the iteration destroys the socket just accepted, which closes it without
                // counting it.
                continue;
            }
            ++accepted;
            most_open_to_one_host = std::max(most_open_to_one_host, ++open_per_host[host]);
            held.push_back(Held{host, std::move(socket)});
            most_open = std::max(most_open, held.size());
        }
    }

    // Hangs up on the oldest connection.
    void close_oldest() {
        std::lock_guard lock(mutex);
        // At least one connection must be held. The count is lowered first because popping
        // destroys the entry that names the host.
        --open_per_host[held.front().host];
        held.pop_front();
    }

    // Hangs up on everyone from now on: sockets must go before their io_context does.
    void close_all() {
        std::lock_guard lock(mutex);
        held.clear();
        closed = true;
    }

    std::size_t accepted_count() {
        std::lock_guard lock(mutex);
        return accepted;
    }
};

// A seeds list far longer than the outbound slots, every address listed several times and in
// both forms: the node never holds more connections to the seeds than it has slots, and never
// two to one address, yet moves on to the next seed whenever one hangs up.
TEST(StartP2p, ManySeedsStayWithinTheOutboundSlots) {
    // Each host is listed five times, which gives 60 entries for 12 distinct addresses.
    constexpr std::size_t kHosts = 12;
    constexpr std::size_t kSlots = 3;
    talyx::testing::LogCapture log(runtime::log::Level::debug);
    SilentSeeds seeds;
    seeds.open_per_host.resize(kHosts);
    std::optional<ListeningNode> node;
    std::string text;
    run_async([&]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        std::vector<SocketAddress> listed;
        for (std::size_t host = 0; host < kHosts; ++host) {
            auto acceptor = loopback_acceptor(executor);
            const auto address = to_socket_address(acceptor.local_endpoint());
            runtime::async::spawn(executor, seeds.serve(std::move(acceptor), host));
            for (int copy = 0; copy < 4; ++copy) {
                listed.push_back(address);
            }
            // The same endpoint written as an IPv4-mapped IPv6 address; taken for a different one,
            // it would allow a second connection to the host.
            listed.push_back(
                SocketAddress{Ipv6{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}},
                              address.port, 0, 0});
        }
        Listener listener(executor);
        EXPECT_TRUE(listener.bind(ipv4(127, 0, 0, 1, 0)));
        node.emplace(std::make_shared<RecordingReceiver>(0), PeerDiscovery::WallClock{});
        node->context->listen_addr = *listener.local_address();
        node->context->max_outbound = kSlots;
        node->context->timings.backoff_unit = kShort;
        node->context->discovery = std::make_shared<SharedDiscovery>(PeerDiscovery(listed));
        start_p2p(executor, node->context, node->service, std::move(listener));
        co_await wait_until([&] { return seeds.accepted_count() >= kSlots; });
        // Each hang-up frees one slot and must bring one more accept, so the total climbs from 3
        // to 27 over 24 rounds. With 12 hosts, that also requires some to be dialled again.
        // Waiting for the total guarantees that three connections are held whenever the next one
        // is closed.
        for (std::size_t hang_ups = 1; hang_ups <= 2 * kHosts; ++hang_ups) {
            seeds.close_oldest();
            co_await wait_until([&] { return seeds.accepted_count() >= kSlots + hang_ups; });
        }
        seeds.close_all();
        // Copied before the ban below, whose refusals would otherwise appear among the lines
        // checked at the end.
        text = log.text();
        // The seed tasks go on dialling: a ban keeps them out of the table until the end.
        co_await node->context->peer_manager.ban_peer(ipv4(127, 0, 0, 1, 0),
                                                      std::chrono::seconds(600));
        co_await forget_peers(node->context->peer_manager);
    }());
    // Equality checks both sides: all three slots were in use at once, and a fourth never was.
    EXPECT_EQ(seeds.most_open, kSlots);
    EXPECT_EQ(seeds.most_open_to_one_host, 1u);
    EXPECT_NE(text.find("DISCOVERY: connecting to 60 seed nodes"), std::string::npos);
    EXPECT_EQ(occurrences(text, "Rejected outbound seed"), 0u) << text;
}

}  // namespace
}  // namespace talyx::cli::p2p
