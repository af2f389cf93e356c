/*
 * Runs the peer list and peer count endpoints over HTTP, first with no network service and then
 * with one whose PeerManager holds peers at different stages of the handshake. The peers are
 * brought to their stages by a coroutine before the server is built; the HTTP answers must then
 * show just the two whose handshake finished.
 */
#include "handlers/peers.hpp"

#include <gtest/gtest.h>

#include <talyx/node/network/message.hpp>
#include <talyx/testing/async_support.hpp>
#include <talyx/testing/temp_dir.hpp>

#include "devnet_node.hpp"
#include "http_test_support.hpp"

namespace talyx::rpc {
namespace {

using node::network::PeerManager;
using node::network::SocketAddress;
using testing::HttpClient;
using testing::TestServer;

// Leaves services.network unset. A test that needs peers fills it in before the options are moved
// into TestServer.
testing::ServerOptions peer_server() {
    testing::ServerOptions options;
    handlers::add_peer_handlers(options.handlers);
    return options;
}

TEST(PeerEndpoints, WithoutNetworkingNoPeers) {
    TestServer server(peer_server());
    HttpClient client(server.port());
    EXPECT_EQ(client.request("GET", "/peers").body, R"({"peers":[],"count":0})");
    auto count = client.request("GET", "/peer_count");
    EXPECT_EQ(count.body, "0");
    EXPECT_EQ(count.content_type, "application/json");
}

TEST(PeerEndpoints, OnlyHandshakenPeersAreListedAndCounted) {
    talyx::testing::TempDir dir;
    node::NodeConfig config;
    config.data_dir = dir.path();
    config.network = primitives::NetworkKind::devnet;
    auto node =
        std::make_shared<runtime::async::RwLock<node::Node>>(node::Node::open(config).value());
    PeerManager peers("talyx-dev-1");
    // The checks in here are EXPECT_*, because ASSERT_* leaves with a plain return, which a
    // coroutine may not contain.
    talyx::testing::run_async([&]() -> boost::asio::awaitable<void> {
        const SocketAddress v4{node::network::Ipv4{{10, 0, 0, 1}}, 9000};
        const SocketAddress v6{
            node::network::Ipv6{{0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}}, 80};
        const SocketAddress waiting{node::network::Ipv4{{10, 0, 0, 2}}, 9000};
        const SocketAddress versioned{node::network::Ipv4{{10, 0, 0, 3}}, 9000};
        // A handshake takes both messages, the version and then VerAck. Of the four registered
        // addresses, `waiting` gets neither and `versioned` gets only the first, so the endpoints
        // must report 2.
        for (const auto& address : {v4, v6}) {
            auto id = (co_await peers.register_peer(address, false)).value();
            EXPECT_TRUE(co_await peers.handle_handshake_message(
                id, node::network::new_version(peers.network_id(), 1)));
            EXPECT_TRUE(
                co_await peers.handle_handshake_message(id, node::network::message::VerAck{}));
        }
        EXPECT_TRUE(co_await peers.register_peer(waiting, false));
        auto half = (co_await peers.register_peer(versioned, false)).value();
        EXPECT_TRUE(co_await peers.handle_handshake_message(
            half, node::network::new_version(peers.network_id(), 1)));
    }());
    auto options = peer_server();
    options.services.network = std::make_shared<node::network::NetworkService>(
        node, peers, primitives::NetworkKind::devnet);
    TestServer server(std::move(options));
    HttpClient client(server.port());
    auto listed = nlohmann::json::parse(client.request("GET", "/peers").body);
    EXPECT_EQ(listed["count"], 2);
    // A set leaves the order of the rows open. The IPv6 bytes 0xfd, zeros, 5 must come out
    // shortened and bracketed before the port: [fd00::5]:80.
    std::set<std::string> addresses;
    for (const auto& row : listed["peers"]) {
        EXPECT_EQ(row["connected"], true);
        addresses.insert(row["address"].get<std::string>());
    }
    EXPECT_EQ(addresses, (std::set<std::string>{"10.0.0.1:9000", "[fd00::5]:80"}));
    EXPECT_EQ(client.request("GET", "/peer_count").body, "2");
}

}  // namespace
}  // namespace talyx::rpc
