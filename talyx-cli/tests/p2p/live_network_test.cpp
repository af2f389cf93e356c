// Nodes with their network service, connected over 127.0.0.1 in one process: header-first sync,
// relay, bans, stalled peers and a fork deeper than one batch of headers.

#include <filesystem>

#include <gtest/gtest.h>

#include <talyx/node/network/socket_connection.hpp>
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

// Generous: a loaded two-core machine under the sanitizers is slow.
constexpr std::chrono::seconds kGuard{120};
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

TEST(LiveNetwork, AFreshNodeSyncsByHeadersAndBlocksAreRelayed) {
    auto chain = mined_chain(301);
    LiveNode a({chain.begin(), chain.begin() + 300});
    LiveNode b;
    LiveNode c;
    talyx::testing::LogCapture log;
    run_async(
        [&]() -> awaitable<void> {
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
        }(),
        4, kGuard);
    auto text = log.text();
    EXPECT_NE(text.find("SYNC_NEEDED: requesting headers from peer="), std::string::npos);
    EXPECT_NE(text.find("HEADERS_REQUEST_BLOCKS"), std::string::npos);
    EXPECT_NE(text.find("BLOCK_INV_ANNOUNCED: hash=" + chain[300].hash().to_hex().substr(0, 16)),
              std::string::npos);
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
    run_async(
        [&]() -> awaitable<void> {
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
        }(),
        4, kGuard);
}

TEST(LiveNetwork, APeerSendingAnInvalidBlockIsRejectedBannedAndDisconnected) {
    auto chain = mined_chain(3);
    LiveNode a({chain.begin(), chain.begin() + 2});
    Block forged = chain[2];
    forged.transactions[0].outputs[0].value = primitives::Amount::unchecked(1);
    run_async(
        [&]() -> awaitable<void> {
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
        }(),
        4, kGuard);
}

// The stalled peer offers the chain's headers and then never delivers a block: its requests run
// out and go to a node that answers.
TEST(LiveNetwork, APeerThatStopsAnsweringDoesNotStallSync) {
    auto chain = mined_chain(120);
    LiveNode a(chain);
    LiveNode b({}, {std::chrono::milliseconds(300)});
    std::vector<primitives::BlockHeader> headers;
    headers.reserve(chain.size());
    for (const Block& block : chain) {
        headers.push_back(block.header);
    }
    run_async(
        [&]() -> awaitable<void> {
            co_await a.start();
            co_await b.start();
            auto stalled = co_await connect_from("127.0.0.3", b);
            co_await stalled.handshake(120);
            co_await stalled.next_of_kind("GetTip");
            co_await stalled.send(message::Tip{TipMessage{chain.back().hash(), 120}});
            co_await stalled.next_of_kind("GetHeaders");
            co_await stalled.send(message::Headers{headers});
            auto asked = co_await stalled.next_of_kind("GetData");
            EXPECT_EQ(std::get<message::GetData>(asked).items.size(), 16u);

            co_await b.connect_to(a);
            co_await wait_until([&] { return b.tip() == chain.back().hash(); });
            stalled.connection.disconnect();
            co_await stop({&a, &b});
        }(),
        4, kGuard);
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
    run_async(
        [&]() -> awaitable<void> {
            co_await behind.start();
            co_await ahead.start();
            co_await behind.connect_to(ahead);
            co_await wait_until([&] { return behind.tip() == branch.back().hash(); });
            co_await stop({&behind, &ahead});
        }(),
        4, kGuard);
    EXPECT_NE(log.text().find("IBD_CONTINUE: requesting next batch from " +
                              main[1998].hash().to_hex().substr(0, 16)),
              std::string::npos);
}

}  // namespace
}  // namespace talyx::cli::p2p
