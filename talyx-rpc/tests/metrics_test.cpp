/*
 * Serves the metrics and health routes from devnet nodes in a temporary directory and compares the
 * answers with figures read from the node beforehand. serve() notes the tip hash and chain work
 * and then moves the node into the server, so a test must finish its changes to the chain before
 * calling it. The exposition text is compared whole with only the uptime masked, the JSON mostly
 * field by field. Two tests need chains that plain extension does not give: one rewrites the
 * stored work of a closed node, the other assembles blocks with transfers.
 */
#include "handlers/metrics.hpp"

#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <talyx/consensus/proof_of_work.hpp>
#include <talyx/consensus/reward.hpp>
#include <talyx/node/storage.hpp>
#include <talyx/testing/temp_dir.hpp>

#include "devnet_node.hpp"
#include "http_test_support.hpp"

namespace talyx::rpc {
namespace {

using testing::HttpClient;
using testing::TestServer;

// The exposition text of a node without peers, pool or orphans; the uptime is left as UPTIME.
std::string prometheus_body(std::uint32_t height, const std::string& chain_work) {
    // The chain work comes in as text so that a value beyond 64 bits can be given in full. A blank
    // line separates the metrics, and none follows the last one.
    return "# HELP talyx_block_height Current best block height\n"
           "# TYPE talyx_block_height gauge\n"
           "talyx_block_height " +
           std::to_string(height) +
           "\n"
           "\n"
           "# HELP talyx_peer_count Number of fully-handshaked peers\n"
           "# TYPE talyx_peer_count gauge\n"
           "talyx_peer_count 0\n"
           "\n"
           "# HELP talyx_mempool_size Number of transactions in the mempool\n"
           "# TYPE talyx_mempool_size gauge\n"
           "talyx_mempool_size 0\n"
           "\n"
           "# HELP talyx_orphan_block_count Number of orphan blocks in the orphan pool\n"
           "# TYPE talyx_orphan_block_count gauge\n"
           "talyx_orphan_block_count 0\n"
           "\n"
           "# HELP talyx_chain_work_numeric Cumulative chain work (numeric, may lose precision for "
           "large values)\n"
           "# TYPE talyx_chain_work_numeric gauge\n"
           "talyx_chain_work_numeric " +
           chain_work +
           "\n"
           "\n"
           "# HELP talyx_uptime_seconds Seconds since node process started\n"
           "# TYPE talyx_uptime_seconds counter\n"
           "talyx_uptime_seconds UPTIME\n";
}

// The uptime is whatever whole seconds the node has run.
std::string without_uptime(const std::string& body) {
    // Only whole digits up to the line's end match. An uptime written as 12.5 would be left as it
    // is and fail the comparison with UPTIME.
    return std::regex_replace(body, std::regex("talyx_uptime_seconds [0-9]+\n$"),
                              "talyx_uptime_seconds UPTIME\n");
}

// A devnet node with `blocks` coinbase-only blocks above genesis, served with the three routes.
class MetricsTest : public ::testing::Test {
  protected:
    TestServer serve_node(std::uint32_t blocks) {
        return serve(testing::devnet_node(dir_.path(), blocks));
    }

    TestServer serve(node::Node opened) {
        // Both values are read here because the node is moved from a few lines down.
        tip_ = opened.chain_state().best_block_hash()->to_hex();
        work_ = opened.tip_chain_work().value().value();
        testing::ServerOptions options;
        handlers::add_metrics_handlers(options.handlers);
        options.services.node = testing::share(std::move(opened));
        // TestServer holds a mutex and an atomic and cannot be moved. Returning it this way builds
        // it directly in the caller's variable, so the this pointer its threads captured stays
        // valid.
        return TestServer(std::move(options));
    }

    // The node's tip given another chain work, written to its database while it is closed.
    node::Node with_tip_work(node::Node opened, consensus::ChainWork work) {
        // The hash and the configuration are copies, since they are needed after the node itself
        // is gone.
        const auto tip = *opened.chain_state().best_block_hash();
        const auto config = opened.config();
        {
            // Moving into a local that ends with this block closes the node. The parameter alone
            // would live on until the function returns and keep the database in use.
            [[maybe_unused]] auto closed = std::move(opened);
        }
        {
            // The storage ends with its own block as well, before the node is opened again on the
            // same directory.
            auto storage = node::Storage::open(config.data_dir).value();
            auto batch = storage.batch();
            batch.put_chain_work(tip, work);
            EXPECT_TRUE(storage.commit(std::move(batch)));
        }
        // The reopened node takes the new work from disk, so serve() records that value in work_.
        return node::Node::open(config).value();
    }

    // The fixture outlives the locals of a test body, so the server and its node are gone before
    // this directory is removed.
    talyx::testing::TempDir dir_;
    std::string tip_;
    consensus::ChainWork work_ = 0;
};

TEST_F(MetricsTest, TheJsonSnapshotAndHealth) {
    auto server = serve_node(3);
    HttpClient client(server.port());
    // An ordered type is needed for the key list below; plain nlohmann::json would return the keys
    // sorted.
    auto metrics = nlohmann::ordered_json::parse(client.request("GET", "/metrics").body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : metrics.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"block_height", "best_block_hash", "mempool_size",
                                              "peer_count", "orphan_block_count", "chain_work",
                                              "uptime_seconds", "tx_rate", "reorg_count"}));
    EXPECT_EQ(metrics["block_height"], 3);
    EXPECT_EQ(metrics["best_block_hash"], tip_);
    EXPECT_EQ(metrics["peer_count"], 0);
    EXPECT_EQ(metrics["chain_work"].get<std::string>().size(), 32u);
    // The work is 128 bits wide, written as 32 zero-padded hex digits. std::stoull throws above 64
    // bits, so this check suits only the small work of a short chain.
    EXPECT_EQ(std::stoull(metrics["chain_work"].get<std::string>(), nullptr, 16),
              static_cast<std::uint64_t>(work_));
    EXPECT_EQ(metrics["tx_rate"], 0.0);
    EXPECT_EQ(metrics["reorg_count"], 0);
    EXPECT_EQ(client.request("GET", "/health").body,
              R"({"status":"ok","height":3,"peers":0,"mempool":0})");
}

TEST_F(MetricsTest, ThePrometheusTextIsExact) {
    auto server = serve_node(2);
    HttpClient client(server.port());
    auto reply = client.request("GET", "/metrics/prometheus");
    EXPECT_EQ(reply.content_type, "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_EQ(without_uptime(reply.body),
              prometheus_body(2, std::to_string(static_cast<std::uint64_t>(work_))));
}

// Work beyond 64 bits: the JSON keeps all 32 hex digits and the exposition the exact decimal.
TEST_F(MetricsTest, ChainWorkAbove64Bits) {
    // 5 * 2^64 + 123 is 92233720368547758203. Doubles of that size are 16'384 apart, so passing
    // through one would lose the 123.
    const consensus::ChainWork work = (consensus::ChainWork{5} << 64) + 123;
    auto server = serve(with_tip_work(testing::devnet_node(dir_.path(), 2), work));
    HttpClient client(server.port());
    auto reply = client.request("GET", "/metrics/prometheus");
    EXPECT_EQ(reply.content_type, "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_EQ(without_uptime(reply.body), prometheus_body(2, "92233720368547758203"));
    auto metrics = nlohmann::json::parse(client.request("GET", "/metrics").body);
    // The upper sixteen digits hold the 5 and the lower sixteen hold 123 as 7b.
    EXPECT_EQ(metrics["chain_work"], "0000000000000005000000000000007b");
}

// Ten blocks thirty seconds apart, the last four holding 28 transfers besides their coinbases.
TEST_F(MetricsTest, TransactionRateOverTheLastTenBlocks) {
    using node::testing::signed_transfer;
    constexpr std::size_t kTransfers = 28;
    const primitives::Hash256 miner{{9}};
    auto opened = testing::devnet_node(dir_.path(), 0);
    std::vector<crypto::KeyPair> owners;
    std::vector<primitives::TxOutput> payouts;
    // Whole-number division: the shares together never exceed the block reward, and a remainder is
    // simply not paid out.
    const auto share =
        primitives::Amount::unchecked(consensus::block_reward(1).units() / kTransfers);
    for (std::size_t i = 0; i < kTransfers; ++i) {
        // Seeds 10 to 37 give each output its own owner. Keys and payouts are pushed together, so
        // output i belongs to owners[i].
        owners.push_back(node::testing::test_key(static_cast<std::uint8_t>(10 + i)));
        payouts.push_back(primitives::TxOutput{share, owners.back().pubkey_hash()});
    }
    auto funding = node::testing::coinbase_paying(payouts, 1);
    ASSERT_TRUE(opened.process_block(
        node::testing::assemble_block(*opened.chain_state().best_block_hash(), 1, {funding}),
        std::nullopt));
    // Coinbase outputs must wait five blocks.
    for (int i = 0; i < 5; ++i) {
        testing::extend(opened, miner);
    }
    // These are heights 7 to 10. Block number `block` spends outputs block * 7 to block * 7 + 6,
    // so each funding output is spent exactly once.
    for (std::size_t block = 0; block < 4; ++block) {
        std::vector<primitives::Transaction> transfers;
        for (std::size_t i = block * 7; i < block * 7 + 7; ++i) {
            // Paying out 10'000 units less than the input leaves that difference as the transfer's
            // fee.
            transfers.push_back(
                signed_transfer(owners[i], funding.txid(), static_cast<std::uint32_t>(i),
                                {primitives::TxOutput{
                                    primitives::Amount::unchecked(share.units() - 10'000), miner}},
                                1));
        }
        testing::extend(opened, miner, std::move(transfers));
    }
    // One funding block, five to let it mature and four with transfers make ten above genesis.
    ASSERT_EQ(opened.chain_state().best_height(), 10u);
    auto server = serve(std::move(opened));
    HttpClient client(server.port());
    auto metrics = nlohmann::json::parse(client.request("GET", "/metrics").body);
    // Ten blocks have nine gaps of 30 seconds between them, hence 270 and not 300. Coinbases are
    // not counted; with them the sum would be 38.
    EXPECT_DOUBLE_EQ(metrics["tx_rate"].get<double>(), 28.0 / 270.0);
}

}  // namespace
}  // namespace talyx::rpc
