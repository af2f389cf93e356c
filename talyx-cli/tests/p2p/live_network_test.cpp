// Nodes with their network service, connected over 127.0.0.1 in one process: header-first sync,
// relay, bans, stalled peers, a fork deeper than one batch of headers, and the community chat.

#include <filesystem>
#include <functional>

#include <boost/asio/redirect_error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <gtest/gtest.h>

#include <talyx/consensus/policy.hpp>
#include <talyx/node/network/block_label.hpp>
#include <talyx/node/network/socket_connection.hpp>
#include <talyx/rpc/rpc_server.hpp>
#include <talyx/runtime/clock.hpp>
#include <talyx/testing/hostile_peer.hpp>
#include <talyx/testing/mined_chain.hpp>
#include <talyx/testing/node_fixture.hpp>

#include "live_node.hpp"
#include "p2p_test_support.hpp"

namespace talyx::cli::p2p {
namespace {

using boost::asio::awaitable;
using namespace testing;
using node::network::testing::run_async;
using node::network::testing::wait_until;
using primitives::Block;

const std::filesystem::path kData = TALYX_NODE_TEST_DATA_DIR;

// A scripted peer connecting from its own loopback address, so that a ban of it spares the
// nodes on 127.0.0.1.
awaitable<ScriptedPeer> connect_from(const char* local, const LiveNode& to) {
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::ip::tcp::socket socket(executor);
    socket.open(boost::asio::ip::tcp::v4());
    socket.bind({boost::asio::ip::make_address(local), 0});
    co_await socket.async_connect(to_endpoint(to.context->listen_addr), boost::asio::use_awaitable);
    auto remote = to_socket_address(socket.remote_endpoint());
    co_return ScriptedPeer{make_connection(std::move(socket), remote, {})};
}

std::vector<Block> mined_chain(std::size_t count) {
    return node::testing::load_mined_chain(kData / "devnet_chain.txt", count);
}

// Plays a peer that holds `chain`: it completes the handshake, answers with the chain's tip and
// headers, and returns the first blocks the node then asks of it.
awaitable<message::GetData> offer_chain(ScriptedPeer& peer, const std::vector<Block>& chain) {
    const auto height = static_cast<std::uint32_t>(chain.size());
    std::vector<primitives::BlockHeader> headers;
    headers.reserve(chain.size());
    for (const Block& block : chain) {
        headers.push_back(block.header);
    }
    co_await peer.handshake(height);
    co_await peer.next_of_kind("GetTip");
    co_await peer.send(message::Tip{TipMessage{chain.back().hash(), height}});
    co_await peer.next_of_kind("GetHeaders");
    co_await peer.send(message::Headers{std::move(headers)});
    co_return std::get<message::GetData>(co_await peer.next_of_kind("GetData"));
}

TEST(LiveNetwork, AFreshNodeSyncsByHeadersAndBlocksAreRelayed) {
    auto chain = mined_chain(301);
    LiveNode a({chain.begin(), chain.begin() + 300});
    LiveNode b;
    LiveNode c;
    talyx::testing::LogCapture log;
    run_async([&]() -> awaitable<void> {
        co_await a.start();
        co_await b.start();
        co_await c.start();
        co_await b.connect_to(a);
        co_await c.connect_to(b);
        co_await wait_until(
            [&] { return b.tip() == chain[299].hash() && c.tip() == chain[299].hash(); });

        // A block found at a, sent to its peers as the mining loop sends it, reaches c
        // through b's announcement.
        {
            auto node = co_await a.node->write();
            EXPECT_TRUE(node->process_local_block(chain[300]));
        }
        EXPECT_EQ(co_await a.peers.broadcast(message::Block{chain[300]}), 1u);
        co_await wait_until([&] { return c.tip() == chain[300].hash(); });
        co_await stop({&a, &b, &c});
    }());
    auto text = log.text();
    EXPECT_NE(text.find("SYNC_NEEDED: requesting headers from peer="), std::string::npos);
    EXPECT_NE(text.find("HEADERS_REQUEST_BLOCKS"), std::string::npos);
    EXPECT_NE(text.find("BLOCK_INV_ANNOUNCED: hash=" + chain[300].hash().to_hex().substr(0, 16)),
              std::string::npos);
    // The writer names a block it sends from the frame's header and coinbase, as the block would.
    const auto label = node::network::block_label(chain[300]);
    const std::string sent_label =
        "hash=" + label.hash + ", height=" + std::to_string(label.height);
    const auto outbound = text.find("OUTBOUND_BLOCK: peer=");
    ASSERT_NE(outbound, std::string::npos);
    EXPECT_NE(text.find(sent_label, outbound), std::string::npos);
}

TEST(LiveNetwork, ATransactionSubmittedAtOneNodeReachesTheOthers) {
    const auto alice = node::testing::test_key(1);
    const Hash256 payee{{7}};
    std::vector<Block> chain;
    Hash256 parent = node::genesis::genesis_block(primitives::NetworkKind::devnet).hash();
    for (std::uint32_t height = 1; height <= 6; ++height) {
        chain.push_back(
            node::testing::mined_block(parent, height, height == 1 ? alice.pubkey_hash() : payee));
        parent = chain.back().hash();
    }
    const auto& funding = chain[0].transactions[0];
    auto tx = node::testing::signed_transfer(
        alice, funding.txid(), 0,
        {primitives::TxOutput{
            primitives::Amount::unchecked(funding.outputs[0].value.units() - 100'000), payee}},
        1);
    LiveNode a(chain);
    LiveNode b;
    LiveNode c;
    auto holds = [&](LiveNode& live) {
        auto held = live.node->try_read();
        return held && (*held)->get_mempool_transaction(tx.txid()).has_value();
    };
    run_async([&]() -> awaitable<void> {
        co_await a.start();
        co_await b.start();
        co_await c.start();
        co_await b.connect_to(a);
        co_await c.connect_to(b);
        co_await wait_until([&] { return b.tip() == parent && c.tip() == parent; });
        {
            auto node = co_await a.node->write();
            EXPECT_TRUE(node->submit_transaction(tx));
        }
        EXPECT_EQ(co_await a.service->broadcast_transaction(tx, std::nullopt), 1u);
        co_await wait_until([&] { return holds(b) && holds(c); });
        co_await stop({&a, &b, &c});
    }());
}

TEST(LiveNetwork, APeerSendingAnInvalidBlockIsRejectedBannedAndDisconnected) {
    auto chain = mined_chain(3);
    LiveNode a({chain.begin(), chain.begin() + 2});
    Block forged = chain[2];
    forged.transactions[0].outputs[0].value = primitives::Amount::unchecked(1);
    run_async([&]() -> awaitable<void> {
        co_await a.start();
        auto peer = co_await connect_from("127.0.0.2", a);
        co_await peer.handshake(2);
        co_await peer.send(message::Block{forged});
        auto answer = co_await peer.next_of_kind("Reject");
        const auto* reject = std::get_if<message::Reject>(&answer);
        EXPECT_TRUE(reject != nullptr && reject->rejected_id == forged.hash().to_hex() &&
                    reject->code == 16)
            << runtime::debug::to_string(answer);
        // Then the connection ends, and the address stays refused.
        while (co_await peer.connection.receive()) {
        }
        auto again = co_await connect_from("127.0.0.2", a);
        EXPECT_FALSE(co_await again.connection.receive());
        EXPECT_EQ(a.tip(), chain[1].hash());
        co_await stop({&a});
    }());
}

// A forged transfer spending outputs nobody has, grown past what any pool takes by spending more
// of them.
primitives::Transaction oversized_forgery(std::uint64_t seed) {
    primitives::Transaction tx = node::network::testing::forged_transfer(seed);
    while (tx.canonical_size() <= consensus::policy::kMaxTransactionSize) {
        primitives::TxInput more = tx.inputs.back();
        ++more.prev_output_index;
        tx.inputs.push_back(std::move(more));
    }
    return tx;
}

// A peer flooding oversized forged transfers is let go after its eleventh Reject: refused for their
// size, they cost no signature check nor a place among the refused records, and the node stops
// reading them long before the flood ends.
TEST(LiveNetwork, AFloodOfOversizedTransfersEndsInADisconnectWithItsTablesBounded) {
    LiveNode a;
    run_async([&]() -> awaitable<void> {
        co_await a.start();
        auto peer = co_await node::network::testing::HostilePeer::connect(a.context->listen_addr,
                                                                          ipv4(127, 0, 0, 3, 0));
        EXPECT_TRUE(peer && co_await peer->handshake(kNetworkId, 0));
        if (!peer) {
            co_return;
        }
        co_await peer->start_reading();
        const std::size_t written = co_await peer->flood(
            2'000, [](std::size_t i) { return NetworkMessage{message::Tx{oversized_forgery(i)}}; });
        co_await peer->wait_closed();
        EXPECT_LT(written, 2'000u);
        EXPECT_GE(peer->tally().rejects, 11u);
        co_await wait_for_peers(a.peers, 0);
        const auto tables = co_await a.service->transaction_tables();
        EXPECT_EQ(tables.refused, 0u);
        EXPECT_EQ(tables.seen, 0u);
        EXPECT_EQ(tables.charged_connections, 0u);
        const std::size_t punished = co_await a.peers.punished_addresses();
        EXPECT_EQ(punished, 1u);
        co_await stop({&a});
    }());
}

// Before its handshake a connection announcing more than a handshake frame is closed at once:
// the node never waits for the rest.
TEST(LiveNetwork, AnOversizeAnnouncementBeforeTheHandshakeClosesTheConnection) {
    LiveNode a;
    run_async([&]() -> awaitable<void> {
        co_await a.start();
        auto peer = co_await node::network::testing::HostilePeer::connect(a.context->listen_addr,
                                                                          ipv4(127, 0, 0, 4, 0));
        EXPECT_TRUE(peer.has_value());
        if (!peer) {
            co_return;
        }
        co_await peer->start_reading();
        EXPECT_TRUE(co_await peer->announce(message_type(message::Version{}), 100 * 1024, 1'000));
        co_await peer->wait_closed();
        // Only the node's own Version came first.
        EXPECT_EQ(peer->tally().messages, 1u);
        co_await wait_for_peers(a.peers, 0);
        co_await stop({&a});
    }());
}

// The stalled peer offers the chain's headers and then never delivers a block: its requests run
// out and go to a node that answers.
TEST(LiveNetwork, APeerThatStopsAnsweringDoesNotStallSync) {
    auto chain = mined_chain(120);
    LiveNode a(chain);
    LiveNode b({}, {std::chrono::milliseconds(300)});
    run_async([&]() -> awaitable<void> {
        co_await a.start();
        co_await b.start();
        auto stalled = co_await connect_from("127.0.0.3", b);
        auto asked = co_await offer_chain(stalled, chain);
        EXPECT_EQ(asked.items.size(), 16u);

        co_await b.connect_to(a);
        co_await wait_until([&] { return b.tip() == chain.back().hash(); });
        stalled.connection.disconnect();
        co_await stop({&a, &b});
    }());
}

// The first peer offers the chain's headers, delivers the second half of the window it was asked
// for and leaves: those wait for their parents, which the other node then delivers with the rest.
TEST(LiveNetwork, APeerLeavingMidWindowLeavesTheRestToAnotherPeer) {
    auto chain = mined_chain(200);
    LiveNode a(chain);
    LiveNode b;
    talyx::testing::LogCapture log;
    run_async([&]() -> awaitable<void> {
        co_await a.start();
        co_await b.start();
        auto leaving = co_await connect_from("127.0.0.3", b);
        auto asked = co_await offer_chain(leaving, chain);
        EXPECT_EQ(asked.items.size(), 16u);
        for (std::size_t i = asked.items.size() / 2; i < asked.items.size(); ++i) {
            co_await leaving.send(message::Block{chain.at(i)});
        }
        co_await b.connect_to(a);
        leaving.connection.disconnect();
        co_await wait_until([&] { return b.tip() == chain.back().hash(); });
        co_await stop({&a, &b});
    }());
    const auto text = log.text();
    EXPECT_NE(text.find("BLOCK_HELD_FOR_PARENT"), std::string::npos);
    EXPECT_NE(text.find("reason=disconnected"), std::string::npos);
}

// Every inbound slot is held by a connection that gives nothing, stopped before or after the
// handshake: a newcomer still completes its handshake, by the eviction of one of them.
TEST(LiveNetwork, IdleConnectionsHoldingEveryInboundSlotMakeRoomForANewPeer) {
    constexpr std::size_t kSlots = 6;
    for (bool shake_hands : {false, true}) {
        SCOPED_TRACE(shake_hands ? "idle after the handshake" : "idle before the handshake");
        LiveNode a({}, {std::chrono::seconds(5)}, PeerLimits{.max_inbound = kSlots});
        talyx::testing::LogCapture log;
        run_async([&]() -> awaitable<void> {
            co_await a.start();
            std::vector<ScriptedPeer> idle;
            for (std::size_t i = 1; i <= kSlots; ++i) {
                // Each from its own /24: the per-subnet limit is not what is tried here.
                const std::string local = "127.0." + std::to_string(i) + ".1";
                idle.push_back(co_await connect_from(local.c_str(), a));
                if (shake_hands) {
                    co_await idle.back().handshake(0);
                }
            }
            while ((shake_hands ? co_await a.peers.ready_peer_count()
                                : (co_await a.peers.peer_ids()).size()) < kSlots) {
                co_await node::network::testing::sleep_for(std::chrono::milliseconds(1));
            }

            auto honest = co_await connect_from("127.0.99.1", a);
            co_await honest.handshake(0);
            // Sent once the node holds the newcomer Ready.
            co_await honest.next_of_kind("GetPeers");
            const auto ready = co_await a.peers.ready_peer_addresses();
            EXPECT_TRUE(std::ranges::any_of(ready, [](const SocketAddress& address) {
                return address.ip == IpAddress{Ipv4{{127, 0, 99, 1}}};
            }));
            EXPECT_EQ((co_await a.peers.peer_ids()).size(), kSlots);
            co_await stop({&a});
        }());
        const auto text = log.text();
        const auto evicted = text.find("PEER_EVICTED: ");
        ASSERT_NE(evicted, std::string::npos);
        EXPECT_NE(
            text.find(shake_hands ? "reason=least useful" : "reason=handshake incomplete", evicted),
            std::string::npos);
        EXPECT_EQ(text.find("PEER_EVICTED", evicted + 1), std::string::npos);
    }
}

// The nodes share 2,005 blocks and then part: the heavier branch's headers start with a batch of
// 2,000 that the other node already stores.
TEST(LiveNetwork, ANodeOnAForkDeeperThanOneHeaderBatchSwitchesToTheHeavierBranch) {
    constexpr std::size_t kShared = 2005;
    auto main = mined_chain(kShared + 1);
    auto branch =
        node::testing::load_mined_blocks(kData / "devnet_branch_2005.txt", main[kShared - 1].hash(),
                                         node::testing::mined_chain_payee(0x5b));
    ASSERT_EQ(branch.size(), 2u);
    std::vector<Block> heavier(main.begin(), main.begin() + kShared);
    heavier.insert(heavier.end(), branch.begin(), branch.end());
    LiveNode behind(main);
    LiveNode ahead(heavier);
    talyx::testing::LogCapture log;
    run_async([&]() -> awaitable<void> {
        co_await behind.start();
        co_await ahead.start();
        co_await behind.connect_to(ahead);
        co_await wait_until([&] { return behind.tip() == branch.back().hash(); });
        co_await stop({&behind, &ahead});
    }());
    EXPECT_NE(log.text().find("IBD_CONTINUE: requesting next batch from " +
                              main[1998].hash().to_hex().substr(0, 16)),
              std::string::npos);
}

// Polls an asynchronous condition; the guard of run_async bounds the wait.
awaitable<void> eventually(std::function<awaitable<bool>()> condition) {
    while (!co_await condition()) {
        co_await node::network::testing::sleep_for(std::chrono::milliseconds(2));
    }
}

// A loopback port that was free a moment ago.
std::uint16_t free_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

// The server lives in the task's frame for as long as it serves.
awaitable<void> serve_http(rpc::RpcServer server) {
    EXPECT_TRUE(co_await std::move(server).run());
}

// POSTs the JSON body to the HTTP interface at `port` once it accepts, and gives the status.
awaitable<unsigned> post_json(std::uint16_t port, std::string target, std::string body) {
    namespace http = boost::beast::http;
    auto executor = co_await boost::asio::this_coro::executor;
    const boost::asio::ip::tcp::endpoint server(boost::asio::ip::make_address("127.0.0.1"), port);
    boost::asio::ip::tcp::socket socket(executor);
    for (;;) {
        boost::system::error_code error;
        co_await socket.async_connect(
            server, boost::asio::redirect_error(boost::asio::use_awaitable, error));
        if (!error) {
            break;
        }
        socket.close();
        co_await node::network::testing::sleep_for(std::chrono::milliseconds(5));
    }
    http::request<http::string_body> request(http::verb::post, target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(http::field::content_type, "application/json");
    request.body() = std::move(body);
    request.prepare_payload();
    co_await http::async_write(socket, request, boost::asio::use_awaitable);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    co_await http::async_read(socket, buffer, response, boost::asio::use_awaitable);
    co_return response.result_int();
}

awaitable<std::size_t> stored_messages(LiveNode& live) {
    co_return (co_await live.service->community()->recent_messages(100)).size();
}

// A chain A - B - C: a message posted over HTTP at A and a username claimed at A by a peer reach
// C through B, each once.
TEST(LiveNetwork, ChatAndUsernameClaimsFlowAlongTheChainOnce) {
    LiveNode a;
    LiveNode b;
    LiveNode c;
    const std::uint16_t port = free_port();
    run_async([&]() -> awaitable<void> {
        co_await a.start();
        co_await b.start();
        co_await c.start();
        co_await b.connect_to(a);
        co_await c.connect_to(b);
        auto claimant = co_await connect_from("127.0.0.2", a);
        co_await claimant.handshake(0);
        auto listener = co_await connect_from("127.0.0.3", c);
        co_await listener.handshake(0);
        co_await eventually([&]() -> awaitable<bool> {
            co_return co_await a.peers.ready_peer_count() == 2 &&
                co_await b.peers.ready_peer_count() == 2 &&
                co_await c.peers.ready_peer_count() == 2;
        });
        auto http = runtime::async::spawn(
            co_await boost::asio::this_coro::executor,
            serve_http(rpc::RpcServer(ipv4(127, 0, 0, 1, port), a.node, a.service)));

        const message::UsernameAnnounce claim{
            UsernameAnnouncePayload{"carol", "tlzcarol", {}, runtime::unix_seconds()}};
        co_await claimant.send(claim);
        co_await claimant.send(claim);
        co_await eventually([&]() -> awaitable<bool> {
            co_return co_await c.service->community()->lookup_username("tlzcarol") ==
                std::optional<std::string>("carol");
        });
        EXPECT_EQ(co_await post_json(port, "/community/send",
                                     R"({"username":"carol","sender_address":"tlzcarol",)"
                                     R"("text":"hello from A","signature":""})"),
                  200u);
        // A repeated claim would have left A right behind the first, before the chat line.
        int claims = 0;
        bool chatted = false;
        while (!chatted || claims == 0) {
            auto received = co_await listener.next();
            if (std::holds_alternative<message::UsernameAnnounce>(received)) {
                ++claims;
            }
            if (const auto* line = std::get_if<message::ChatMessage>(&received)) {
                EXPECT_EQ(line->payload.text, "hello from A");
                chatted = true;
            }
        }
        EXPECT_EQ(claims, 1);
        for (LiveNode* live : {&b, &c}) {
            EXPECT_EQ(co_await stored_messages(*live), 1u);
            EXPECT_EQ(co_await live->service->community()->lookup_username("tlzcarol"), "carol");
        }
        http.abort();
        co_await stop({&a, &b, &c});
    }());
}

// Votes count by connection: three from one peer ban nobody, one more from each of two other
// peers ban the target and purge its messages.
TEST(LiveNetwork, BanVotesCountOncePerConnection) {
    LiveNode a;
    run_async([&]() -> awaitable<void> {
        co_await a.start();
        std::vector<ScriptedPeer> peers;
        for (const char* local : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
            peers.push_back(co_await connect_from(local, a));
            co_await peers.back().handshake(0);
        }
        co_await eventually(
            [&]() -> awaitable<bool> { co_return co_await a.peers.ready_peer_count() == 3; });
        const std::uint64_t now = runtime::unix_seconds();
        co_await peers[0].send(
            message::ChatMessage{ChatMessagePayload{"t", "tlztarget", "mine", now, 1, {}}});
        co_await eventually(
            [&]() -> awaitable<bool> { co_return co_await stored_messages(a) == 1; });
        auto vote = [&](std::string voter) {
            return message::ChatBan{ChatBanPayload{"tlztarget", "spam", now, std::move(voter), {}}};
        };
        for (const char* voter : {"v1", "v2", "v3"}) {
            co_await peers[0].send(vote(voter));
        }
        // Each message is judged in a task of its own: this later one bounds the wait, and
        // a vote counted twice would most likely have landed by the time it is stored.
        co_await peers[0].send(
            message::ChatMessage{ChatMessagePayload{"x", "tlzother", "later", now, 2, {}}});
        co_await eventually(
            [&]() -> awaitable<bool> { co_return co_await stored_messages(a) == 2; });
        EXPECT_FALSE(co_await a.service->community()->is_banned("tlztarget"));

        co_await peers[1].send(vote("v4"));
        co_await peers[2].send(vote("v5"));
        co_await eventually([&]() -> awaitable<bool> {
            co_return co_await a.service->community()->is_banned("tlztarget");
        });
        const auto left = co_await a.service->community()->recent_messages(10);
        EXPECT_EQ(left.size(), 1u);
        EXPECT_TRUE(left.size() == 1 && left[0].sender_address == "tlzother");
        co_await stop({&a});
    }());
}

// Four connections flooding valid chat lines: the node judges and passes on no more than each
// one's allowance, and the follower syncing from it meanwhile is never let go nor banned.
TEST(LiveNetwork, AChatFloodGetsNoHonestPeerBannedAndSyncGoesOn) {
    auto chain = mined_chain(200);
    LiveNode a(chain);
    LiveNode b;
    talyx::testing::LogCapture log;
    constexpr std::size_t kLines = 1'000;
    run_async([&]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        co_await a.start();
        co_await b.start();
        std::vector<node::network::testing::HostilePeer> flooders;
        for (std::uint8_t i = 0; i < 4; ++i) {
            auto peer = co_await node::network::testing::HostilePeer::connect(
                a.context->listen_addr, ipv4(127, 0, 1, static_cast<std::uint8_t>(10 + i), 0));
            EXPECT_TRUE(peer && co_await peer->handshake(kNetworkId, 0));
            if (!peer) {
                co_return;
            }
            co_await peer->start_reading();
            flooders.push_back(std::move(*peer));
        }
        co_await b.connect_to(a);
        auto written = std::make_shared<std::atomic<std::size_t>>(0);
        auto finished = std::make_shared<std::atomic<int>>(0);
        for (std::size_t i = 0; i < flooders.size(); ++i) {
            auto flood = [](node::network::testing::HostilePeer& peer, std::uint64_t first,
                            std::shared_ptr<std::atomic<std::size_t>> written,
                            std::shared_ptr<std::atomic<int>> finished) -> awaitable<void> {
                const std::uint64_t now = runtime::unix_seconds();
                *written += co_await peer.flood(kLines, [&](std::size_t n) {
                    return NetworkMessage{message::ChatMessage{ChatMessagePayload{
                        "u", "tlzflood", "line " + std::to_string(n), now, first + n, {}}}};
                });
                ++*finished;
            };
            runtime::async::spawn(executor, flood(flooders[i], i << 32, written, finished));
        }
        co_await wait_until([&] { return b.tip() == chain.back().hash() && *finished == 4; });
        EXPECT_EQ(*written, 4 * kLines);
        EXPECT_EQ(co_await a.peers.ready_peer_count(), 5u);
        EXPECT_EQ(co_await a.peers.punished_addresses(), 0u);
        EXPECT_GT(co_await stored_messages(b), 0u);
        co_await stop({&a, &b});
    }());
    EXPECT_EQ(log.text().find("PEER_BAN"), std::string::npos);
    EXPECT_EQ(log.text().find("PEER_DISCONNECT: "), std::string::npos);
    EXPECT_NE(log.text().find("RELAY_ALLOWANCE_SPENT"), std::string::npos);
}

}  // namespace
}  // namespace talyx::cli::p2p
