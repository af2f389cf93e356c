/*
 * Tests the block endpoints over HTTP against a small devnet chain. The fixture copies its blocks
 * before giving the node to the server, so a test can build the expected answer from its own copy
 * and compare it with the body received. The cases cover lookup by hash and by height, paging down
 * from the tip, and the transactions of a block.
 */
#include "handlers/blocks.hpp"

#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <talyx/testing/temp_dir.hpp>

#include "devnet_node.hpp"
#include "http_test_support.hpp"
#include "records/block_summary.hpp"

namespace talyx::rpc {
namespace {

using nlohmann::json;
using testing::error_body;
using testing::HttpClient;
using testing::TestServer;

// A chain of five blocks: genesis and four above it.
class BlocksTest : public ::testing::Test {
  protected:
    // Blocks are copied first because the node is moved away below. They are stored in height
    // order, so chain_[h] is the block at height h.
    BlocksTest() {
        auto opened = testing::devnet_node(dir_.path(), 4);
        for (std::uint32_t height = 0; height <= 4; ++height) {
            chain_.push_back(*opened.get_block_by_height(height).value());
        }
        testing::ServerOptions options;
        handlers::add_block_handlers(options.handlers);
        options.services.node = testing::share(std::move(opened));
        server_.emplace(std::move(options));
        client_.emplace(server_->port());
    }

    testing::Reply get(const std::string& target) { return client_->request("GET", target); }

    // Uses the same record function as the product code, so comparisons with it show that the
    // right block was served, not that the fields of a summary are right.
    std::string summary(std::uint32_t height) {
        return records::block_summary(chain_[height]).dump();
    }

    talyx::testing::TempDir dir_;
    std::vector<primitives::Block> chain_;
    std::optional<TestServer> server_;
    std::optional<HttpClient> client_;
};

// A bad length or alphabet answers 400 and a well-formed but absent hash 404. The two hash routes
// word the length error differently, so the cases name each text separately.
TEST_F(BlocksTest, HashAndHeightSegmentsAreCheckedBeforeTheLookup) {
    const auto tip = chain_[4].hash().to_hex();
    std::string shouted = tip;
    std::ranges::transform(shouted, shouted.begin(),
                           [](unsigned char c) { return std::toupper(c); });
    // Upper case on purpose: the 404 repeats the hash as it was requested.
    const std::string unknown(64, 'E');
    const std::string not_hex = std::string(63, 'a') + "g";
    struct Case {
        std::string target;
        unsigned status;
        std::string body;
    };
    // Height 1000000000 is the last one accepted for lookup and gives 404 here; one more is
    // refused as out of range. An upper-case tip hash returns the same summary as a lower-case
    // one.
    const Case cases[] = {
        {"/block/" + shouted, 200, summary(4)},
        {"/block/" + std::string(63, 'a'), 400,
         error_body("Invalid hash format (expected 64 hex chars)")},
        {"/block/" + std::string(65, 'a'), 400,
         error_body("Invalid hash format (expected 64 hex chars)")},
        {"/block/" + not_hex, 400, error_body("Invalid hex encoding")},
        {"/block/" + unknown, 404, error_body(unknown)},
        {"/block/" + std::string(63, 'a') + "/txs", 400, error_body("Invalid hash format")},
        {"/block/" + std::string(65, 'a') + "/txs", 400, error_body("Invalid hash format")},
        {"/block/" + not_hex + "/txs", 400, error_body("Invalid hex encoding")},
        {"/block/" + unknown + "/txs", 404, error_body(unknown)},
        {"/block/height/0", 200, summary(0)},
        {"/block/height/3", 200, summary(3)},
        {"/block/height/5", 404, error_body("height 5")},
        {"/block/height/1000000000", 404, error_body("height 1000000000")},
        {"/block/height/1000000001", 400, error_body("height out of range")},
    };
    for (const auto& c : cases) {
        auto answer = get(c.target);
        EXPECT_EQ(answer.status, c.status) << c.target;
        EXPECT_EQ(answer.body, c.body) << c.target;
    }
    // A height that is no number is refused with plain text, not with the JSON error body of the
    // other cases.
    EXPECT_EQ(get("/block/height/x").content_type, "text/plain; charset=utf-8");
}

TEST_F(BlocksTest, RecentBlocksPageDownFromTheTip) {
    struct Case {
        std::string query;
        std::vector<std::uint32_t> heights;
        std::uint64_t limit;
        std::uint64_t offset;
    };
    // With the tip at 4, offset 3 starts at height 1. The largest 64-bit offset must give an empty
    // page and not wrap round to a valid height. A limit of 500 is cut to 100, and the answer
    // shows the reduced value.
    const Case cases[] = {
        {"", {4, 3, 2, 1, 0}, 10, 0},
        {"?offset=0&limit=2", {4, 3}, 2, 0},
        {"?offset=3", {1, 0}, 10, 3},
        {"?offset=5", {}, 10, 5},
        {"?offset=18446744073709551615", {}, 10, UINT64_MAX},
        {"?limit=0", {}, 0, 0},
        {"?limit=500", {4, 3, 2, 1, 0}, 100, 0},
    };
    for (const auto& c : cases) {
        auto answer = get("/blocks/recent" + c.query);
        ASSERT_EQ(answer.status, 200u) << c.query;
        std::string blocks;
        for (auto height : c.heights) {
            blocks += (blocks.empty() ? "" : ",") + summary(height);
        }
        // Compared as text, which also fixes the key order; count is the number of blocks
        // returned, not the limit.
        EXPECT_EQ(answer.body, "{\"blocks\":[" + blocks +
                                   "],\"count\":" + std::to_string(c.heights.size()) +
                                   ",\"limit\":" + std::to_string(c.limit) +
                                   ",\"offset\":" + std::to_string(c.offset) + "}")
            << c.query;
    }
    EXPECT_EQ(get("/blocks/recent?limit=-1").status, 400u);
}

TEST_F(BlocksTest, ABlockListsItsTransactionsInOrder) {
    // Genesis holds a single coinbase, which has no inputs and no memo: the first is shown as an
    // empty array, the second as null.
    auto rows = json::parse(get("/block/" + chain_[0].hash().to_hex() + "/txs").body);
    EXPECT_EQ(rows["count"], 1);
    const auto& coinbase = rows["transactions"].at(0);
    EXPECT_EQ(coinbase["txid"], chain_[0].transactions[0].txid().to_hex());
    EXPECT_EQ(coinbase["tx_type"], "coinbase");
    EXPECT_EQ(coinbase["inputs"], json::array());
    EXPECT_EQ(coinbase["outputs"].size(), 1u);
    EXPECT_EQ(coinbase["memo"], nullptr);
}

}  // namespace
}  // namespace talyx::rpc
