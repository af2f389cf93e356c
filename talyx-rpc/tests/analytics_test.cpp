/*
 * Checks figures computed from a run of blocks in two ways: by calling the statistics functions on
 * hand-made blocks, and by asking a test server for them as JSON over HTTP. The direct tests turn
 * small shapes into blocks, newest first, so that the expected values can be worked out by hand.
 * The fixture builds a short devnet chain, copies two of its blocks, and hands the node to a
 * server which its client then queries. The last test builds a chain of its own, because it needs
 * a block whose transactions pay known fees.
 */
#include "handlers/analytics.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <talyx/consensus/reward.hpp>
#include <talyx/testing/pool_transactions.hpp>
#include <talyx/testing/temp_dir.hpp>

#include "devnet_node.hpp"
#include "handlers/chain_statistics.hpp"
#include "http_test_support.hpp"

namespace talyx::rpc {
namespace {

using Json = nlohmann::ordered_json;
using primitives::Block;
using testing::HttpClient;
using testing::TestServer;

// Newest first: each block's timestamp, compact target and transaction count.
struct Shape {
    // Only the timestamp must be given: {1'000} stands for a block at second 1000 with target
    // 0x1f00ffff and one transaction.
    std::uint32_t timestamp;
    std::uint32_t bits = 0x1f00ffff;
    std::size_t transactions = 1;
};

// Keeps the order of the shapes, so the first one becomes the newest block. Of the header only the
// timestamp and the target are set; the blocks are not linked to each other by hash.
std::vector<Block> blocks_of(const std::vector<Shape>& shapes) {
    std::vector<Block> blocks;
    for (const auto& shape : shapes) {
        Block block;
        block.header.timestamp = shape.timestamp;
        block.header.difficulty_target = shape.bits;
        for (std::size_t i = 0; i < shape.transactions; ++i) {
            // The first argument tells the transfers apart: the third one of the second block gets
            // 1 * 100 + 2 = 102, and numbers stay distinct while a block has at most 100 of them.
            // The second is the size in bytes, on which the expected average block size rests.
            block.transactions.push_back(node::testing::transfer(blocks.size() * 100 + i, 100));
        }
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// Passes a height of 12 and a pool fee rate of 7 along with the blocks. The height is reported as
// given even without blocks, while the fee rate is reported as 0 when there are fewer than two.
TEST(ChainStatistics, Analytics) {
    struct Case {
        std::string name;
        std::vector<Shape> blocks;
        double mean, deviation, per_block, per_hour, tps, trend;
        std::uint64_t fee_rate;
    };
    // Timestamps 1120, 1030 and 1000 give intervals of 90 and 30: mean 60, population deviation
    // 30, and 3600 / 60 = 60 blocks an hour. Throughput leaves out one transaction per block, so 4
    // + 1 + 1 counts as 3 over 120 seconds. When a timestamp steps back, only 1010 - 970 = 40 is
    // an interval, yet throughput still divides by newest minus oldest, 1000 - 970 = 30. The trend
    // is the newest target over the oldest, or 1 when the oldest is 0 or blocks are too few.
    const std::vector<Case> cases = {
        {"no tip", {}, 0, 0, 0, 0, 0, 1, 0},
        {"one block, pool not consulted", {{1'000, 0x1f00ffff, 3}}, 0, 0, 3, 0, 0, 1, 0},
        {"equal timestamps", {{1'000, 0x1f00ffff, 2}, {1'000}}, 0, 0, 1.5, 0, 0, 1, 7},
        {"intervals 90 and 30",
         {{1'120, 0x1f00ffff, 4}, {1'030}, {1'000}},
         60,
         30,
         2,
         60,
         3.0 / 120,
         1,
         7},
        {"a block not after its neighbour adds no interval",
         {{1'000, 0x1e00ffff, 2}, {1'010}, {970, 0x1f00ffff}},
         40,
         0,
         4.0 / 3,
         90,
         1.0 / 30,
         double(0x1e00ffff) / double(0x1f00ffff),
         7},
        {"an oldest target of 0", {{1'060, 0x1f00ffff}, {1'000, 0}}, 60, 0, 1, 60, 0, 1, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto blocks = blocks_of(c.blocks);
        auto record = handlers::chain_analytics(blocks, 12, 7);
        EXPECT_DOUBLE_EQ(record["avg_block_time_secs"].get<double>(), c.mean);
        EXPECT_DOUBLE_EQ(record["std_block_time_secs"].get<double>(), c.deviation);
        EXPECT_DOUBLE_EQ(record["avg_tx_per_block"].get<double>(), c.per_block);
        // A transfer made by blocks_of counts 100 bytes, so two per block average 200. A single
        // block reports 0 here although its transaction count is still averaged.
        EXPECT_DOUBLE_EQ(record["avg_block_size_bytes"].get<double>(),
                         blocks.size() < 2 ? 0.0 : c.per_block * 100);
        EXPECT_DOUBLE_EQ(record["blocks_per_hour"].get<double>(), c.per_hour);
        EXPECT_DOUBLE_EQ(record["estimated_tps"].get<double>(), c.tps);
        EXPECT_DOUBLE_EQ(record["difficulty_trend"].get<double>(), c.trend);
        EXPECT_EQ(record["fee_rate_p50_sat_byte"], c.fee_rate);
        EXPECT_EQ(record["total_blocks_analyzed"], blocks.size());
        EXPECT_EQ(record["chain_height"], 12);
    }
}

// The estimate is the newest block's compact target, taken as a plain number, times 2^32 and
// divided by the mean interval.
TEST(ChainStatistics, Hashrate) {
    struct Case {
        std::string name;
        std::vector<Shape> blocks;
        std::string text;
        double mean;
    };
    // Fewer than two blocks answer with the fixed text "0 H/s", while equal timestamps go on to
    // the formatter and get two decimals. In the last case only the newest block has target
    // 0x1e00ffff, so using an older block's target would change the text.
    const std::vector<Case> cases = {
        {"no tip", {}, "0 H/s", 0},
        {"one block", {{1'000}}, "0 H/s", 0},
        {"equal timestamps", {{1'000}, {1'000}}, "0.00 H/s", 0},
        {"0x1e00ffff every 30 seconds",
         {{1'060, 0x1e00ffff}, {1'030}, {1'000}},
         "72066.98 TH/s",
         30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto blocks = blocks_of(c.blocks);
        auto record = handlers::hashrate_estimate(blocks);
        EXPECT_EQ(record["estimated_hashrate_human"], c.text);
        EXPECT_EQ(record["sample_blocks"], blocks.size());
        EXPECT_DOUBLE_EQ(record["avg_block_time_secs"].get<double>(), c.mean);
    }
    // The exact number behind the rounded text: 0x1e00ffff is 503382015, and the intervals are
    // both 30 seconds.
    auto record = handlers::hashrate_estimate(blocks_of({{1'060, 0x1e00ffff}, {1'030}, {1'000}}));
    EXPECT_DOUBLE_EQ(record["estimated_hashrate_hps"].get<double>(),
                     503'382'015.0 * 4'294'967'296.0 / 30);
}

TEST(ChainStatistics, HashrateTexts) {
    struct Case {
        double rate;
        std::string text;
    };
    // The unit is chosen before rounding, so 999.999 stays in H/s and prints as 1000.00 instead of
    // moving up to 1.00 KH/s. TH/s is the largest unit here: 7.2e19 prints as 72000000.00 of them.
    for (const auto& c :
         {Case{0, "0.00 H/s"}, Case{999.999, "1000.00 H/s"}, Case{1'000, "1.00 KH/s"},
          Case{1'500, "1.50 KH/s"}, Case{2.5e6, "2.50 MH/s"}, Case{999'999'999, "1000.00 MH/s"},
          Case{3e9, "3.00 GH/s"}, Case{1e12, "1.00 TH/s"}, Case{7.2e19, "72000000.00 TH/s"}}) {
        EXPECT_EQ(handlers::format_hashrate(c.rate), c.text) << c.rate;
    }
}

// A devnet chain of three coinbase-only blocks, thirty seconds apart.
class AnalyticsTest : public ::testing::Test {
  protected:
    // The blocks are read before the node is moved into its shared handle, since opened must not
    // be used afterwards. In the same way the handlers and the node go into the options before the
    // server takes them, and the client comes last because it needs the server's port.
    AnalyticsTest() {
        auto opened = testing::devnet_node(dir_.path(), 3);
        genesis_ = opened.get_block_by_height(0).value().value();
        second_ = opened.get_block_by_height(2).value().value();
        node_ = testing::share(std::move(opened));
        testing::ServerOptions options;
        handlers::add_analytics_handlers(options.handlers);
        options.services.node = node_;
        server_.emplace(std::move(options));
        client_.emplace(server_->port());
    }

    // Checks status and content type before parsing, so refusals too have to arrive as JSON.
    Json get(const std::string& target, unsigned status = 200) {
        auto reply = client_->request("GET", target);
        EXPECT_EQ(reply.status, status) << target;
        EXPECT_EQ(reply.content_type, "application/json");
        return Json::parse(reply.body);
    }

    // Members are destroyed in reverse order: client, server and the fixture's node handle go
    // first, and the directory holding the node's files goes last.
    talyx::testing::TempDir dir_;
    Block genesis_;
    Block second_;
    node::NodeHandle node_;
    std::optional<TestServer> server_;
    std::optional<HttpClient> client_;
};

// Genesis counts as a block, so a chain of height 3 has 4 blocks analysed and three intervals of
// 30 seconds, or 3600 / 30 = 120 blocks an hour.
TEST_F(AnalyticsTest, ChainFigures) {
    auto analytics = get("/analytics");
    EXPECT_EQ(analytics["avg_block_time_secs"], 30.0);
    EXPECT_EQ(analytics["std_block_time_secs"], 0.0);
    EXPECT_EQ(analytics["blocks_per_hour"], 120.0);
    EXPECT_EQ(analytics["avg_tx_per_block"], 1.0);
    EXPECT_EQ(analytics["total_blocks_analyzed"], 4);
    EXPECT_EQ(analytics["chain_height"], 3);
    // An empty pool: the configured minimum.
    EXPECT_EQ(analytics["fee_rate_p50_sat_byte"], 1);
    // A 200-byte transfer paying 1400 has a rate of 7 per byte, and as the only one in the pool it
    // is also the median. It is added after the first request so that both the empty and the
    // filled pool are seen.
    ASSERT_TRUE(testing::locked(node_)->mempool().add_transaction(node::testing::transfer(1, 200),
                                                                  200 * 7));
    EXPECT_EQ(get("/analytics")["fee_rate_p50_sat_byte"], 7);

    auto hashrate = get("/network/hashrate");
    EXPECT_EQ(hashrate["sample_blocks"], 4);
    EXPECT_EQ(hashrate["avg_block_time_secs"], 30.0);
    EXPECT_DOUBLE_EQ(hashrate["estimated_hashrate_hps"].get<double>(),
                     double(0x1f00ffff) * 4'294'967'296.0 / 30);
}

// Json is the ordered variant, whose equality also compares the order of the keys, so these checks
// fix the order of the fields as well as their values.
TEST_F(AnalyticsTest, BlockStats) {
    const auto genesis = genesis_.hash().to_hex();
    // Summed over all outputs, since the reported coinbase value is the total and genesis may pay
    // more than one output.
    std::uint64_t genesis_value = 0;
    for (const auto& output : genesis_.transactions[0].outputs) {
        genesis_value += output.value.units();
    }
    EXPECT_EQ(get("/block/" + genesis + "/stats"),
              Json({{"block_hash", genesis},
                    {"height", 0},
                    {"block_time_secs", 0.0},
                    {"fee_total_sat", 0},
                    {"avg_fee_rate", 0.0},
                    {"min_fee_rate", 0},
                    {"max_fee_rate", 0},
                    {"coinbase_value", genesis_value},
                    {"tx_count", genesis_.transactions.size()}}));

    // An upper-case hash finds the block and comes back in block_hash as it was written in the
    // request, not in lower case. Height 2 has a parent, so its block time is 30 seconds where
    // genesis reports 0.
    auto upper = second_.hash().to_hex();
    for (auto& c : upper) {
        c = static_cast<char>(std::toupper(c));
    }
    EXPECT_EQ(get("/block/" + upper + "/stats"),
              Json({{"block_hash", upper},
                    {"height", 2},
                    {"block_time_secs", 30.0},
                    {"fee_total_sat", 0},
                    {"avg_fee_rate", 0.0},
                    {"min_fee_rate", 0},
                    {"max_fee_rate", 0},
                    {"coinbase_value", consensus::block_reward(2).units()},
                    {"tx_count", 1}}));
}

TEST_F(AnalyticsTest, BlockStatsRefusals) {
    const std::string unknown(64, 'e');
    struct Case {
        std::string segment;
        unsigned status;
        std::string error;
    };
    // 63 and 65 characters sit on either side of the valid length. The string ending in g has the
    // right length, so only its alphabet can be refused. A well-formed hash that matches no block
    // answers 404 with the hash itself as the error.
    for (const auto& c :
         {Case{std::string(63, 'a'), 400, "Invalid hash format (expected 64 hex chars)"},
          Case{std::string(65, 'a'), 400, "Invalid hash format (expected 64 hex chars)"},
          Case{std::string(63, 'a') + "g", 400, "Invalid hex encoding"},
          Case{unknown, 404, unknown}}) {
        SCOPED_TRACE(c.segment);
        EXPECT_EQ(get("/block/" + c.segment + "/stats", c.status), Json({{"error", c.error}}));
    }
}

// Alice's two-input transfer and Bob's one-input transfer, each with a fee of its own, in one
// block: its stats report what they paid.
TEST(BlockStatsFees, AreWhatTheTransactionsPaid) {
    using node::testing::signed_transfer;
    using primitives::Amount;
    using primitives::TxOutput;
    const auto alice = node::testing::test_key(1);
    const auto bob = node::testing::test_key(2);
    const primitives::Hash256 carol{{3}};
    talyx::testing::TempDir dir;
    auto opened = testing::devnet_node(dir.path(), 0);
    // Alice receives two coinbases and Bob one, at heights 1 to 3. Five more blocks paying another
    // hash follow, so the block that spends these coinbases is at height 9.
    const auto first = testing::extend(opened, alice.pubkey_hash()).transactions[0];
    const auto second = testing::extend(opened, alice.pubkey_hash()).transactions[0];
    const auto third = testing::extend(opened, bob.pubkey_hash()).transactions[0];
    for (int i = 0; i < 5; ++i) {
        testing::extend(opened, primitives::Hash256{{9}});
    }
    const auto paid = [](const primitives::Transaction& coinbase) {
        return coinbase.outputs[0].value.units();
    };
    constexpr std::uint64_t kAliceFee = 30'000;
    constexpr std::uint64_t kBobFee = 5'000;

    primitives::Transaction from_alice;
    from_alice.version = 1;
    from_alice.tx_type = primitives::TxType::transfer;
    from_alice.nonce = 1;
    for (const auto* funding : {&first, &second}) {
        from_alice.inputs.push_back(
            primitives::TxInput{funding->txid(), 0, {}, alice.public_key()});
    }
    // A fee is not written down anywhere in the transaction: it is what the inputs hold beyond the
    // outputs, so it is created here by paying out 30000 less than the two coinbases.
    from_alice.outputs = {
        TxOutput{Amount::unchecked(paid(first) + paid(second) - kAliceFee), carol}};
    // Taken once, after the inputs and outputs are in place and while the signatures are still
    // empty; both inputs then sign this same hash.
    const auto signing_hash = from_alice.signing_hash(primitives::NetworkKind::devnet);
    for (auto& input : from_alice.inputs) {
        input.signature = alice.sign(signing_hash.bytes).value();
    }
    // Bob pays Carol 1000000 and returns the rest to himself, short of his fee of 5000.
    const auto from_bob = signed_transfer(
        bob, third.txid(), 0,
        {TxOutput{Amount::unchecked(1'000'000), carol},
         TxOutput{Amount::unchecked(paid(third) - 1'000'000 - kBobFee), bob.pubkey_hash()}},
        1);
    const auto block = testing::extend(opened, primitives::Hash256{{9}}, {from_alice, from_bob});

    // Rounds up to whole units per byte: a fee of 5000 on 1500 bytes would be (5000 + 1499) / 1500
    // = 4, not 3. The size includes the signatures, so Alice's rate has to be taken after signing.
    const auto rate = [](std::uint64_t fee, const primitives::Transaction& tx) {
        const std::uint64_t size = tx.canonical_size();
        return (fee + size - 1) / size;
    };
    const std::uint64_t alice_rate = rate(kAliceFee, from_alice);
    const std::uint64_t bob_rate = rate(kBobFee, from_bob);
    // With equal rates a mix-up of minimum and maximum would go unnoticed.
    ASSERT_GT(alice_rate, bob_rate);

    testing::ServerOptions options;
    handlers::add_analytics_handlers(options.handlers);
    options.services.node = testing::share(std::move(opened));
    TestServer server(std::move(options));
    HttpClient client(server.port());
    const auto hash = block.hash().to_hex();
    auto reply = client.request("GET", "/block/" + hash + "/stats");
    ASSERT_EQ(reply.status, 200u) << reply.body;
    const auto stats = Json::parse(reply.body);
    EXPECT_EQ(stats["fee_total_sat"], kAliceFee + kBobFee);
    EXPECT_EQ(stats["min_fee_rate"], bob_rate);
    EXPECT_EQ(stats["max_fee_rate"], alice_rate);
    // The average is the plain mean of the two rates, not total fees over total size. The coinbase
    // counts in tx_count but not in the rates, where it would pull the minimum to 0.
    EXPECT_DOUBLE_EQ(stats["avg_fee_rate"].get<double>(), double(alice_rate + bob_rate) / 2);
    EXPECT_EQ(stats["tx_count"], 3);
}

}  // namespace
}  // namespace talyx::rpc
