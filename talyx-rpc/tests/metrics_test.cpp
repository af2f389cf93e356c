#include "handlers/metrics.hpp"

#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <talyx/consensus/proof_of_work.hpp>
#include <talyx/testing/temp_dir.hpp>

#include "devnet_node.hpp"
#include "http_test_support.hpp"

namespace talyx::rpc {
namespace {

using testing::HttpClient;
using testing::TestServer;

// A devnet node with `blocks` coinbase-only blocks above genesis, served with the three routes.
class MetricsTest : public ::testing::Test {
  protected:
    TestServer serve_node(std::uint32_t blocks) {
        auto opened = testing::devnet_node(dir_.path(), blocks);
        tip_ = opened.chain_state().best_block_hash()->to_hex();
        work_ = opened.tip_chain_work().value().value();
        testing::ServerOptions options;
        handlers::add_metrics_handlers(options.handlers);
        options.services.node = testing::share(std::move(opened));
        return TestServer(std::move(options));
    }

    talyx::testing::TempDir dir_;
    std::string tip_;
    consensus::ChainWork work_ = 0;
};

TEST_F(MetricsTest, TheJsonSnapshotAndHealth) {
    auto server = serve_node(3);
    HttpClient client(server.port());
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
    const std::string expected =
        "# HELP talyx_block_height Current best block height\n"
        "# TYPE talyx_block_height gauge\n"
        "talyx_block_height 2\n"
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
        std::to_string(static_cast<std::uint64_t>(work_)) +
        "\n"
        "\n"
        "# HELP talyx_uptime_seconds Seconds since node process started\n"
        "# TYPE talyx_uptime_seconds counter\n"
        "talyx_uptime_seconds UPTIME\n";
    // The uptime is whatever whole seconds the node has run.
    EXPECT_EQ(std::regex_replace(reply.body, std::regex("talyx_uptime_seconds [0-9]+\n$"),
                                 "talyx_uptime_seconds UPTIME\n"),
              expected);
}

}  // namespace
}  // namespace talyx::rpc
