// The talyx-node program as a process: start-up errors, Ctrl+C with the pool kept across a
// restart, and two processes on 127.0.0.1 where one mines and the other follows.

#include "node_process.hpp"

#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include <talyx/node/genesis.hpp>
#include <talyx/node/state.hpp>
#include <talyx/testing/node_fixture.hpp>

#include "p2p/p2p_test_support.hpp"

namespace talyx::cli {
namespace {

using boost::asio::awaitable;
using node::network::testing::run_async;
using testing::NodeProcess;
using namespace node::network;

const Hash256 kPayee{{7}};

std::vector<std::string> devnet_args(const std::filesystem::path& data_dir,
                                     std::vector<std::string> more = {}) {
    std::vector<std::string> args{"--network",       "devnet",     "--data-dir",
                                  data_dir.string(), "--p2p-bind", "127.0.0.1:0"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

awaitable<p2p::testing::ScriptedPeer> connect_to(std::uint16_t port, std::uint32_t height) {
    auto connection = co_await connect(p2p::testing::ipv4(127, 0, 0, 1, port));
    p2p::testing::ScriptedPeer peer{std::move(connection).value()};
    co_await peer.handshake(height, "devnet");
    co_return peer;
}

TEST(NodeProcess, StartUpErrorsEndWithStatusOne) {
    talyx::testing::TempDir dir;
    const auto data = dir.path() / "data";
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--network", "foo", "--data-dir", data.string()},
         R"x(Error: "Invalid network: foo  (valid: mainnet, testnet, devnet)")x"},
        {devnet_args(data, {"--mempool-max-size", "0"}),
         R"x(Error: InvalidMempoolSize("must be > 0"))x"},
        {{"--network", "devnet", "--data-dir", data.string(), "--p2p-bind", "localhost:9000",
          "--peer", "127.0.0.1:1"},
         "Error: AddrParseError(Socket)"},
    };
    for (const auto& c : cases) {
        NodeProcess node(c.args);
        EXPECT_EQ(node.wait_exit(), 1) << node.output();
        EXPECT_NE(node.output().find(c.error), std::string::npos) << node.output();
        EXPECT_EQ(node.output().find("Node is running"), std::string::npos);
    }
    // Made by the second start, which got as far as the configuration.
    EXPECT_TRUE(std::filesystem::is_directory(data));
}

// A transaction sent to the node is in its pool after Ctrl+C and a new start.
TEST(NodeProcess, CtrlCSavesThePoolAndARestartServesIt) {
    talyx::testing::TempDir dir;
    const auto alice = node::testing::test_key(1);
    primitives::Transaction tx;
    {
        node::NodeConfig config;
        config.data_dir = dir.path();
        config.network = primitives::NetworkKind::devnet;
        auto chain = node::Node::open(config).value();
        for (std::uint32_t h = 1; h <= 6; ++h) {
            auto block = node::testing::mined_block(*chain.chain_state().best_block_hash(), h,
                                                    h == 1 ? alice.pubkey_hash() : kPayee);
            EXPECT_TRUE(chain.process_block(block, std::nullopt));
            if (h == 1) {
                const auto& funding = block.transactions[0];
                tx = node::testing::signed_transfer(
                    alice, funding.txid(), 0,
                    {primitives::TxOutput{
                        primitives::Amount::unchecked(funding.outputs[0].value.units() - 100'000),
                        kPayee}},
                    1);
            }
        }
    }
    const auto args = devnet_args(dir.path(), {"--peer", "127.0.0.1:1"});
    {
        NodeProcess node(args);
        auto port = node.p2p_port();
        ASSERT_TRUE(port) << node.output();
        ASSERT_TRUE(node.wait_for("Node is running. Press Ctrl+C to stop.")) << node.output();
        run_async([&]() -> awaitable<void> {
            auto peer = co_await connect_to(*port, 6);
            co_await peer.send(message::Tx{tx});
            EXPECT_TRUE(node.wait_for("TX_ADDED_MEMPOOL"));
            peer.connection.disconnect();
        }());
        node.interrupt();
        EXPECT_EQ(node.wait_exit(), 0) << node.output();
        const auto text = node.output();
        EXPECT_NE(text.find("mempool persisted to disk saved=1"), std::string::npos) << text;
        EXPECT_NE(text.find("  Final height: 6"), std::string::npos) << text;
        EXPECT_NE(text.find("Shutdown complete. Goodbye!"), std::string::npos) << text;
    }
    NodeProcess restarted(args);
    auto port = restarted.p2p_port();
    ASSERT_TRUE(port) << restarted.output();
    run_async([&]() -> awaitable<void> {
        auto peer = co_await connect_to(*port, 6);
        co_await peer.send(message::GetData{{InvItem{InvType::transaction, tx.txid()}}});
        auto served = co_await peer.next_of_kind("Tx");
        EXPECT_EQ(served, NetworkMessage(message::Tx{tx}));
        peer.connection.disconnect();
    }());
    restarted.interrupt();
    EXPECT_EQ(restarted.wait_exit(), 0) << restarted.output();
}

TEST(NodeProcess, AMiningNodeIsFollowedByItsPeer) {
    talyx::testing::TempDir miner_dir;
    talyx::testing::TempDir follower_dir;
    NodeProcess miner(devnet_args(miner_dir.path(),
                                  {"--mine", "--mining-interval", "0", "--peer", "127.0.0.1:1"}));
    auto port = miner.p2p_port();
    ASSERT_TRUE(port) << miner.output();
    NodeProcess follower(
        devnet_args(follower_dir.path(), {"--peer", "127.0.0.1:" + std::to_string(*port)}));
    // Blocks may arrive out of order and connect several at a time: any height of 5 or more.
    const auto reached_five = [](const std::string& output) {
        static const std::regex kApplied(
            "BLOCK_APPLIED: hash=[0-9a-f]+, chain_height=[0-9]+->([0-9]+)");
        for (std::sregex_iterator match(output.begin(), output.end(), kApplied), end; match != end;
             ++match) {
            if (std::stoul((*match)[1]) >= 5) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(follower.wait_until(reached_five)) << follower.output();
    follower.interrupt();
    miner.interrupt();
    EXPECT_EQ(follower.wait_exit(), 0) << follower.output();
    EXPECT_EQ(miner.wait_exit(), 0) << miner.output();
}

}  // namespace
}  // namespace talyx::cli
