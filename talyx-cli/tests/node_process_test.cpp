// The talyx-node program as a process: start-up errors, Ctrl+C with the pool kept across a
// restart, mining to a given address, and two processes on 127.0.0.1 where one mines and the
// other follows.

#include "node_process.hpp"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <talyx/node/genesis.hpp>
#include <talyx/node/state.hpp>
#include <talyx/testing/node_fixture.hpp>
#include <talyx/wallet/address.hpp>

#include "p2p/p2p_test_support.hpp"

namespace talyx::cli {
namespace {

using boost::asio::awaitable;
using node::network::testing::run_async;
using testing::NodeProcess;
using namespace node::network;

using node::testing::kPayee;

// Both bind addresses use port 0, so the system picks free ports and several nodes can run at
// once; a test that needs the P2P port asks the process for it. The extra arguments go after the
// common ones.
std::vector<std::string> devnet_args(const std::filesystem::path& data_dir,
                                     std::vector<std::string> more = {}) {
    std::vector<std::string> args{"--network",  "devnet",      "--data-dir", data_dir.string(),
                                  "--p2p-bind", "127.0.0.1:0", "--rpc-bind", "127.0.0.1:0"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Peers of its own only: a node under test never dials the built-in seed, which may be another
// node on this machine.
std::vector<std::string> standalone_args(const std::filesystem::path& data_dir,
                                         std::vector<std::string> more = {}) {
    // The peer goes behind the caller's own flags, so a caller that wants a real peer must use
    // devnet_args instead, as the follower test does.
    more.insert(more.end(), {"--peer", "127.0.0.1:1"});
    return devnet_args(data_dir, std::move(more));
}

// What the process printed at warn or above after the text.
std::vector<std::string> warnings_after(const std::string& output, std::string_view text) {
    // Works on the rest of the line that holds the text and on the lines after it; a level printed
    // before the text on that same line is cut off and not seen.
    std::vector<std::string> found;
    // When the text is missing, find gives npos, and the clamp to the output's size makes substr
    // return an empty string instead of throwing. Absent text therefore looks the same as no
    // warnings, so a caller to whom that matters must first check that the text is there. An empty
    // text matches at 0 and takes in the whole output.
    std::istringstream lines(output.substr(std::min(output.find(text), output.size())));
    for (std::string line; std::getline(lines, line);) {
        // Levels are matched as padded to five characters, which is why WARN has two spaces before
        // it and ERROR one.
        if (line.find("  WARN ") != std::string::npos ||
            line.find(" ERROR ") != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

// Returns a peer that has finished the devnet handshake, claiming the given height, so the caller
// can send messages at once. A failed connection throws from value() and ends the test there.
awaitable<p2p::testing::ScriptedPeer> connect_to(std::uint16_t port, std::uint32_t height) {
    auto connection = co_await connect(p2p::testing::ipv4(127, 0, 0, 1, port));
    p2p::testing::ScriptedPeer peer{std::move(connection).value()};
    co_await peer.handshake(height, "devnet");
    co_return peer;
}

// Each bad argument must end the process with status 1 and its own message, before it reports that
// it is running. The cases share one data directory, which works because each process has exited
// before the next one starts.
TEST(NodeProcess, StartUpErrorsEndWithStatusOne) {
    talyx::testing::TempDir dir;
    const auto data = dir.path() / "data";
    boost::asio::io_context io;
    // Listens on a free loopback port and stays open to the end of the test, so the port is in use
    // for both the P2P case and the RPC start below.
    const boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::address_v4::loopback(), 0});
    const std::string taken_bind = "127.0.0.1:" + std::to_string(taken.local_endpoint().port());
    std::string mistyped = wallet::address::format_address(kPayee);
    // The replacement always differs from the old character: '0' becomes '1' and anything else
    // becomes '0'. The text keeps its length and stays hex, so only the checksum can reject it.
    mistyped.back() = mistyped.back() == '0' ? '1' : '0';
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--network", "foo", "--data-dir", data.string()},
         R"x(Error: "Invalid network: foo  (valid: mainnet, testnet, devnet)")x"},
        {standalone_args(data, {"--mempool-max-size", "0"}),
         R"x(Error: InvalidMempoolSize("must be > 0"))x"},
        {{"--network", "devnet", "--data-dir", data.string(), "--p2p-bind", "localhost:9000",
          "--peer", "127.0.0.1:1"},
         "Error: AddrParseError(Socket)"},
        {{"--network", "devnet", "--data-dir", data.string(), "--p2p-bind", taken_bind, "--peer",
          "127.0.0.1:1"},
         "Error: \"cannot listen on --p2p-bind " + taken_bind +
             ": IO error: Address already in use\""},
        {{"--network", "devnet", "--data-dir", data.string(), "--p2p-bind", "127.0.0.1:0",
          "--rpc-bind", "localhost:8332", "--peer", "127.0.0.1:1"},
         "Error: AddrParseError(Socket)"},
        {standalone_args(data, {"--mine", "--miner-address", mistyped}),
         "Error: \"Invalid miner address: address checksum mismatch \u2014 possible typo\""},
    };
    for (const auto& c : cases) {
        NodeProcess node(c.args);
        EXPECT_EQ(node.wait_exit(), 1) << node.output();
        EXPECT_NE(node.output().find(c.error), std::string::npos) << node.output();
        EXPECT_EQ(node.output().find("Listening on: " + taken_bind), std::string::npos);
        EXPECT_EQ(node.output().find("Node is running"), std::string::npos);
    }
    // Made by the second start, which got as far as the configuration.
    EXPECT_TRUE(std::filesystem::is_directory(data));

    // A taken HTTP port is found before the server is said to be started.
    NodeProcess rpc_taken({"--network", "devnet", "--data-dir", data.string(), "--p2p-bind",
                           "127.0.0.1:0", "--rpc-bind", taken_bind, "--peer", "127.0.0.1:1"});
    // This start gets past the P2P bind, which has a free port, and fails at the RPC bind, on the
    // port the acceptor still holds.
    EXPECT_EQ(rpc_taken.wait_exit(), 1) << rpc_taken.output();
    EXPECT_NE(rpc_taken.output().find("Error: \"cannot listen on --rpc-bind " + taken_bind +
                                      ": Address already in use\""),
              std::string::npos)
        << rpc_taken.output();
    EXPECT_EQ(rpc_taken.output().find("RPC server started"), std::string::npos);
    EXPECT_EQ(rpc_taken.output().find("Node is running"), std::string::npos);
}

// The connection caps fit the descriptors the process may open, and say so when they are lowered.
TEST(NodeProcess, AnOpenFileLimitTooLowForTheCapsLowersThemWithOneWarning) {
    // With 1024 descriptors the caps must be lowered, with one warning; with 4096 they fit and
    // nothing is said.
    const struct {
        rlim_t limit;
        std::ptrdiff_t warnings;
    } cases[] = {{1024, 1}, {4096, 0}};
    for (const auto& c : cases) {
        talyx::testing::TempDir dir;
        testing::Launch launch;
        launch.arguments = standalone_args(dir.path() / "data");
        launch.open_file_limit = c.limit;
        NodeProcess node(std::move(launch));
        ASSERT_TRUE(node.wait_for("Node is running")) << node.output();
        // The empty text selects the output from its start, since the caps are settled before the
        // node says it is running.
        const auto warnings = warnings_after(node.output(), "");
        // Only the caps warning is counted, so an unrelated warning at start-up does not fail the
        // test.
        const auto lowered = std::ranges::count_if(warnings, [](const std::string& line) {
            return line.find("connection caps lowered") != std::string::npos;
        });
        EXPECT_EQ(lowered, c.warnings) << node.output();
        if (c.warnings > 0) {
            // The number can be written out because 1024 is the only limit in the table that
            // expects a warning.
            EXPECT_NE(node.output().find("Open-file limit of 1024 descriptors"), std::string::npos)
                << node.output();
        }
        node.interrupt();
        EXPECT_EQ(node.wait_exit(), 0) << node.output();
    }
}

// A transaction sent to the node is in its pool after Ctrl+C and a new start.
TEST(NodeProcess, CtrlCSavesThePoolAndARestartServesIt) {
    talyx::testing::TempDir dir;
    const auto alice = node::testing::test_key(1);
    primitives::Transaction tx;
    {
        // The chain is built in this process first, inside its own scope, so that the node object
        // is gone and the data directory released before the child process opens it.
        node::NodeConfig config;
        config.data_dir = dir.path();
        config.network = primitives::NetworkKind::devnet;
        auto chain = node::Node::open(config).value();
        // Each block is built on the current best hash, so the six form one chain. Only block 1
        // pays alice, which gives her an output to spend with five blocks on top of it; the others
        // pay kPayee.
        for (std::uint32_t h = 1; h <= 6; ++h) {
            auto block = node::testing::mined_block(*chain.chain_state().best_block_hash(), h,
                                                    h == 1 ? alice.pubkey_hash() : kPayee);
            EXPECT_TRUE(chain.process_block(block, std::nullopt));
            if (h == 1) {
                const auto& funding = block.transactions[0];
                // Spends output 0 of block 1's first transaction and pays out 100,000 units less
                // than it holds; the difference is the fee.
                tx = node::testing::signed_transfer(
                    alice, funding.txid(), 0,
                    {primitives::TxOutput{
                        primitives::Amount::unchecked(funding.outputs[0].value.units() - 100'000),
                        kPayee}},
                    1);
            }
        }
    }
    const auto args = standalone_args(dir.path());
    {
        // The first run has its own scope and must exit before the restart, which uses the same
        // arguments and so the same data directory.
        NodeProcess node(args);
        auto port = node.p2p_port();
        ASSERT_TRUE(port) << node.output();
        ASSERT_TRUE(node.wait_for("Node is running. Press Ctrl+C to stop.")) << node.output();
        run_async([&]() -> awaitable<void> {
            auto peer = co_await connect_to(*port, 6);
            co_await peer.send(message::Tx{tx});
            // The transaction must be in the pool before the peer leaves and Ctrl+C is sent;
            // otherwise the node could stop with an empty pool and saved=1 would not be printed.
            EXPECT_TRUE(node.wait_for("TX_ADDED_MEMPOOL"));
            peer.connection.disconnect();
        }());
        node.interrupt();
        EXPECT_EQ(node.wait_exit(), 0) << node.output();
        // Taken after the exit, so it holds the shutdown lines too.
        const auto text = node.output();
        // A chain that has grown past its first block still names that block at start-up.
        const auto genesis = node::genesis::genesis_block(primitives::NetworkKind::devnet).hash();
        EXPECT_NE(text.find("  Genesis block: " + genesis.short_hex()), std::string::npos) << text;
        EXPECT_NE(text.find("  Current height: 6"), std::string::npos) << text;
        EXPECT_NE(text.find("mempool persisted to disk saved=1"), std::string::npos) << text;
        // The broadcast loop had stopped before the pool was saved.
        const auto cancelled = text.find("[resilient:tx_broadcast] task cancelled: ");
        // Has to be found before its position can be compared with that of the save.
        ASSERT_NE(cancelled, std::string::npos) << text;
        EXPECT_LT(cancelled, text.find("→ Saving mempool to disk...")) << text;
        EXPECT_NE(text.find("  Final height: 6"), std::string::npos) << text;
        EXPECT_NE(text.find("Shutdown complete. Goodbye!"), std::string::npos) << text;
    }
    NodeProcess restarted(args);
    auto port = restarted.p2p_port();
    ASSERT_TRUE(port) << restarted.output();
    run_async([&]() -> awaitable<void> {
        auto peer = co_await connect_to(*port, 6);
        // Asks by txid, with nothing sent to this process beforehand, so the answer can only come
        // from the pool read back from disk.
        co_await peer.send(message::GetData{{InvItem{InvType::transaction, tx.txid()}}});
        auto served = co_await peer.next_of_kind("Tx");
        // Compares the whole message, so the signed transaction must have survived the save
        // unchanged.
        EXPECT_EQ(served, NetworkMessage(message::Tx{tx}));
        peer.connection.disconnect();
    }());
    restarted.interrupt();
    EXPECT_EQ(restarted.wait_exit(), 0) << restarted.output();
}

TEST(NodeProcess, MinesToACheckedAddressAndStopsQuietly) {
    talyx::testing::TempDir dir;
    const std::string address = wallet::address::format_address(kPayee);
    {
        // An interval of 0 leaves no pause between blocks, so the node may mine several before
        // Ctrl+C reaches it. The checks below therefore rely on block 1 alone.
        NodeProcess node(standalone_args(
            dir.path(), {"--mine", "--mining-interval", "0", "--miner-address", address}));
        ASSERT_TRUE(node.wait_for("\u2713 Block mined successfully!")) << node.output();
        node.interrupt();
        EXPECT_EQ(node.wait_exit(), 0) << node.output();
        const auto text = node.output();
        EXPECT_NE(text.find("\u2713 Mining to address: " + address), std::string::npos) << text;
        // Stops the test if the line is missing, because warnings_after would then return an empty
        // list and the next check would pass without having looked at anything.
        ASSERT_NE(text.find("Shutdown complete. Goodbye!"), std::string::npos) << text;
        EXPECT_EQ(warnings_after(text, "Shutdown complete. Goodbye!"), std::vector<std::string>{})
            << text;
    }
    node::NodeConfig config;
    config.data_dir = dir.path();
    config.network = primitives::NetworkKind::devnet;
    // Opens the miner's data directory in this process, which has to wait until the child has
    // exited at the end of the scope above.
    auto chain = node::Node::open(config).value();
    const auto& state = chain.chain_state();
    // The outer value() is for a lookup that failed, the inner one for a height with no block.
    // Height 1 is the first block after genesis, hence the first one mined here.
    const auto first = state.get_block_hash_at_height(1).value().value();
    const auto block = state.get_block(first).value().value();
    EXPECT_EQ(block.transactions[0].outputs[0].pubkey_hash, kPayee);
}

TEST(NodeProcess, AMiningNodeIsFollowedByItsPeer) {
    talyx::testing::TempDir miner_dir;
    talyx::testing::TempDir follower_dir;
    NodeProcess miner(standalone_args(miner_dir.path(), {"--mine", "--mining-interval", "0"}));
    // The miner must be listening first, since its port is part of the follower's arguments.
    auto port = miner.p2p_port();
    ASSERT_TRUE(port) << miner.output();
    NodeProcess follower(
        devnet_args(follower_dir.path(), {"--peer", "127.0.0.1:" + std::to_string(*port)}));
    // Blocks may arrive out of order and connect several at a time: any height of 5 or more.
    const auto reached_five = [](const std::string& output) {
        // Static, so the pattern is compiled once although the predicate can run many times as the
        // output grows. The group captures the height after the arrow: a line with
        // chain_height=2->5 gives 5 and is accepted, even if no line ends at 3 or 4.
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
    // Stopped while its peer still talks to it: closing that connection is no failure.
    miner.interrupt();
    EXPECT_EQ(miner.wait_exit(), 0) << miner.output();
    // Only warnings from the start of the shutdown on count; earlier ones are ignored.
    EXPECT_EQ(warnings_after(miner.output(), "Initiating graceful shutdown"),
              std::vector<std::string>{})
        << miner.output();
    // By now the follower has lost its only configured peer, and it must still stop with status 0.
    follower.interrupt();
    EXPECT_EQ(follower.wait_exit(), 0) << follower.output();
}

}  // namespace
}  // namespace talyx::cli
