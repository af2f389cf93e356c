/*
 * Serves a devnet node over HTTP and compares the replies of the status routes as exact text. Each
 * test starts with serve_node, which also records the tip's hash in `tip_`; the expected bodies
 * are built from it.
 */
#include "handlers/status.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <talyx/testing/temp_dir.hpp>

#include "devnet_node.hpp"
#include "http_test_support.hpp"

namespace talyx::rpc {
namespace {

using testing::HttpClient;
using testing::TestServer;

class StatusTest : public ::testing::Test {
  protected:
    // A devnet node holding `blocks` blocks above its genesis block.
    TestServer serve_node(std::uint32_t blocks) {
        auto opened = testing::devnet_node(dir_.path(), blocks);
        // Read before the node is moved into the shared handle below, since `opened` is not to be
        // used after that.
        tip_ = opened.chain_state().best_block_hash()->to_hex();
        testing::ServerOptions options;
        handlers::add_status_handlers(options.handlers);
        options.services.node = testing::share(std::move(opened));
        return TestServer(std::move(options));
    }

    // A fixture member, so the directory outlives the server and node that each test body holds.
    talyx::testing::TempDir dir_;
    std::string tip_;
};

TEST_F(StatusTest, AGenesisOnlyChainIsAtHeightZero) {
    auto server = serve_node(0);
    HttpClient client(server.port());
    auto height = client.request("GET", "/best_height");
    EXPECT_EQ(height.status, 200u);
    EXPECT_EQ(height.content_type, "application/json");
    EXPECT_EQ(height.body, "0");
    EXPECT_EQ(client.request("GET", "/best_block_hash").body, "\"" + tip_ + "\"");
}

TEST_F(StatusTest, TipAndStatusAnswerTheSameRecordInItsOrder) {
    auto server = serve_node(2);
    HttpClient client(server.port());
    EXPECT_EQ(client.request("GET", "/best_height").body, "2");
    auto tip = client.request("GET", "/tip");
    auto status = client.request("GET", "/status");
    EXPECT_EQ(tip.status, 200u);
    EXPECT_EQ(tip.body, status.body);
    // Comparing raw text pins the key order as well as the values; comparing parsed objects could
    // hide a change of order.
    EXPECT_EQ(tip.body,
              R"({"best_block_hash":")" + tip_ +
                  R"(","best_height":2,"mempool_size":0,"orphan_count":0,)"
                  R"("version":"Talyx Node v1.0.0","network":"talyx-mainnet-v1","peers":0})");
}

}  // namespace
}  // namespace talyx::rpc
