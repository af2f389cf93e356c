/*
 * Drives the pool and fee routes over a real socket and compares their JSON with figures worked
 * out from pool entries the test picks. A fixture test first calls serve() to build a node, a
 * server and a client, then fill() to replace the pool's contents, then get() to fetch and parse
 * an answer. Fixture and server share one node handle, so what fill() puts in under the lock is
 * what the next request reports. The tier arithmetic behind the fee estimate is also tested as a
 * plain function, without a node.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <talyx/testing/pool_transactions.hpp>
#include <talyx/testing/temp_dir.hpp>

#include "devnet_node.hpp"
#include "handlers/fees.hpp"
#include "handlers/mempool.hpp"
#include "http_test_support.hpp"

namespace talyx::rpc {
namespace {

using Json = nlohmann::ordered_json;
using node::testing::transfer;
using testing::HttpClient;
using testing::TestServer;

// One pool entry to make. Its fee is size * fee_rate, so dividing the fee by the size gives the
// rate back with no remainder.
struct Entry {
    std::uint64_t size;
    std::uint64_t fee_rate;
};

// A devnet node serving the pool and fee routes; entries are put into its pool directly.
class MempoolFeeTest : public ::testing::Test {
  protected:
    // Must run before fill() or get(), which use the node and the client without a check. It may
    // run again within one test, as the fee estimate cases do for each configuration.
    void serve(node::NodeConfig config = {}) {
        // A node of its own each time: the old one lets go of its database first.
        client_.reset();
        // The server was given a copy of the node handle, so it has to go before node_.reset() can
        // let the node close.
        server_.reset();
        node_.reset();
        // emplace() destroys the previous directory and makes a fresh one, which is why the node
        // that used the old one is reset above.
        dir_.emplace();
        node_ = testing::share(testing::devnet_node(dir_->path(), 0, config));
        testing::ServerOptions options;
        handlers::add_mempool_handlers(options.handlers);
        handlers::add_fee_handlers(options.handlers);
        options.services.node = node_;
        server_.emplace(std::move(options));
        // The client connects in its constructor; the server is already listening once its own
        // constructor has returned.
        client_.emplace(server_->port());
    }

    // Empties the pool, then admits one transfer per entry, at exactly its size and rate.
    void fill(const std::vector<Entry>& entries) {
        auto node = testing::locked(node_);
        // The ids are copied out first, since removing entries while walking entries() would
        // change the container under the loop.
        std::vector<primitives::Hash256> present;
        for (const auto& [txid, entry] : node->mempool().entries()) {
            present.push_back(txid);
        }
        for (const auto& txid : present) {
            node->mempool().remove_transaction(txid);
        }
        for (const auto& entry : entries) {
            // next_id_ runs on across calls, so a refilled pool gets transfers built from ids that
            // no earlier fill() used. An entry {200, 3} pays a fee of 600.
            auto added = node->mempool().add_transaction(transfer(++next_id_, entry.size),
                                                         entry.size * entry.fee_rate);
            // A failed ASSERT leaves fill() only. The calling test goes on with the failure
            // recorded and fewer entries than it asked for.
            ASSERT_TRUE(added) << added.error().message();
        }
    }

    // The checks use EXPECT, so an answer with the wrong status is still parsed; a body that is
    // not JSON makes parse() throw, which also fails the test.
    Json get(const std::string& target) {
        auto reply = client_->request("GET", target);
        EXPECT_EQ(reply.status, 200u) << target;
        EXPECT_EQ(reply.content_type, "application/json");
        return Json::parse(reply.body);
    }

    // Members are destroyed in reverse order: client, server, node handle, and last the directory
    // that holds the node's database.
    std::optional<talyx::testing::TempDir> dir_;
    node::NodeHandle node_;
    std::optional<TestServer> server_;
    std::optional<HttpClient> client_;
    std::uint64_t next_id_ = 0;
};

// Whole bodies are compared as text, so key order and number form count too: avg_fee_rate is
// written 0.0 while the other rates are integers. An empty pool gives an empty histogram, not ten
// empty buckets.
TEST_F(MempoolFeeTest, AnEmptyPool) {
    serve();
    EXPECT_EQ(client_->request("GET", "/mempool").body,
              R"({"transactions":[],"count":0,"total":0,"total_size":0,"limit":50,"offset":0})");
    EXPECT_EQ(client_->request("GET", "/mempool/stats").body,
              R"({"count":0,"size_bytes":0,"fee_histogram":[],"fee_percentiles":{"p5":0,"p10":0,)"
              R"("p25":0,"p50":0,"p75":0,"p90":0,"p95":0,"p99":0},"min_fee_rate":0,)"
              R"("max_fee_rate":0,"avg_fee_rate":0.0,"next_block_estimate":{"tx_count":0,)"
              R"("size_bytes":0,"total_fees":0},"rbf_count":0})");
    // typical_fee_sat is the medium rate times the typical size: 2 * 7369 = 14738. The bytes in
    // the note sit in an ordinary literal because a raw string does not read escapes.
    EXPECT_EQ(client_->request("GET", "/fee/estimate").body,
              R"({"low":1,"medium":2,"high":5,"typical_fee_sat":14738,"min_fee_rate":1,)"
              R"("typical_tx_size":7369,"slow_sat_per_byte":1,"medium_sat_per_byte":1,)"
              R"("fast_sat_per_byte":1,"next_block_sat_per_byte":1,"min_relay_sat_per_byte":1,)"
              R"("mempool_tx_count":0,"note":"Mempool is empty )"
              "\xE2\x80\x94"
              R"( using minimum relay fee"})");
}

// Rows follow the pool's index order and carry the size and fee the pool kept; the totals
// describe the whole pool whatever the page.
TEST_F(MempoolFeeTest, ListingPages) {
    serve();
    std::vector<Entry> entries;
    std::uint64_t total_size = 0;
    // Sizes run from 150 to 650 and rates cycle through 1 to 7. With 501 entries the pool holds
    // one more than the route's largest page of 500.
    for (std::uint64_t i = 0; i < 501; ++i) {
        entries.push_back(Entry{150 + i, i % 7 + 1});
        total_size += 150 + i;
    }
    fill(entries);
    std::vector<node::MempoolListing> order;
    {
        // The node's own page call returns all 501 rows here and serves as the reference order.
        // The lock ends with this block, so that the server can reach the node for the requests
        // below.
        auto node = testing::locked(node_);
        order = node->mempool_page(0, 1'000);
    }
    ASSERT_EQ(order.size(), 501u);
    struct Case {
        std::string query;
        std::uint64_t limit, offset;
        std::size_t count;
    };
    // A limit above 500 is cut to 500, while 0 is kept and not replaced by the default 50. Offset
    // 499 leaves two rows and 501 leaves none. The largest offset must also give an empty page,
    // although adding 50 to it in 64 bits would wrap to 49.
    for (const auto& c :
         {Case{"", 50, 0, 50}, Case{"?limit=1000", 500, 0, 500}, Case{"?limit=0", 0, 0, 0},
          Case{"?offset=499&limit=5", 5, 499, 2}, Case{"?offset=501", 50, 501, 0},
          Case{"?offset=18446744073709551615", 50, UINT64_MAX, 0}}) {
        SCOPED_TRACE(c.query);
        auto listed = get("/mempool" + c.query);
        EXPECT_EQ(listed["total"], 501);
        EXPECT_EQ(listed["total_size"], total_size);
        EXPECT_EQ(listed["limit"], c.limit);
        EXPECT_EQ(listed["offset"], c.offset);
        EXPECT_EQ(listed["count"], c.count);
        ASSERT_EQ(listed["transactions"].size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) {
            const auto& expected = order[c.offset + i];
            // Json keeps keys in the order they were written and compares them in that order, so
            // this checks the order of a row's fields as well as their values.
            EXPECT_EQ(listed["transactions"][i], Json({{"txid", expected.txid.to_hex()},
                                                       {"size", expected.size},
                                                       {"fee_sat", expected.fee},
                                                       {"nonce", expected.tx.nonce},
                                                       {"input_count", 1},
                                                       {"output_count", 0}}));
        }
    }
    // Highest rate first.
    auto first = get("/mempool?limit=2")["transactions"];
    // Fees are whole multiples of the sizes, so the division is exact: a size of 156 at rate 7
    // pays 1'092.
    EXPECT_EQ(first[0]["fee_sat"].get<std::uint64_t>() / first[0]["size"].get<std::uint64_t>(), 7u);
}

// Rates 1 to n, so that each percentile's value less one is the index it was taken at.
TEST_F(MempoolFeeTest, PercentileIndices) {
    serve();
    struct Case {
        std::uint64_t n;
        std::vector<std::uint64_t> indices;  // p5, p10, p25, p50, p75, p90, p95, p99
    };
    // The expected indices fit ceil(p * n / 100) - 1. For n = 10, p50 gives 5 - 1 = 4 and p75
    // gives ceil(7.5) - 1 = 7.
    for (const auto& c : {Case{1, {0, 0, 0, 0, 0, 0, 0, 0}}, Case{10, {0, 0, 2, 4, 7, 8, 9, 9}},
                          Case{100, {4, 9, 24, 49, 74, 89, 94, 98}}}) {
        SCOPED_TRACE(c.n);
        std::vector<Entry> entries;
        // The loop ends when rate reaches 0. A condition of rate >= 0 would hold forever for an
        // unsigned value.
        for (std::uint64_t rate = c.n; rate >= 1; --rate) {
            entries.push_back(Entry{200, rate});
        }
        fill(entries);
        auto stats = get("/mempool/stats");
        std::vector<std::uint64_t> indices;
        // The ordered type yields p5 to p99 as the route wrote them. Plain nlohmann::json sorts
        // its keys as text and would put p5 after p25.
        for (const auto& [name, value] : stats["fee_percentiles"].items()) {
            indices.push_back(value.get<std::uint64_t>() - 1);
        }
        EXPECT_EQ(indices, c.indices);
        EXPECT_EQ(stats["count"], c.n);
        EXPECT_EQ(stats["size_bytes"], 200 * c.n);
        EXPECT_EQ(stats["min_fee_rate"], 1);
        EXPECT_EQ(stats["max_fee_rate"], c.n);
        // The mean of 1 to n is (n + 1) / 2, so 5.5 for n = 10.
        EXPECT_DOUBLE_EQ(stats["avg_fee_rate"].get<double>(), static_cast<double>(c.n + 1) / 2);
    }
}

// The widths fit the span from lowest to highest rate divided by ten, rounded up and at least 1: 0
// to 10 gives 1, and 1 to 100 gives 99 / 10, rounded up to 10. Both ends of a bucket are
// inclusive, so at width 1 they are equal.
TEST_F(MempoolFeeTest, Histograms) {
    serve();
    // Four entries at one rate: width 1, all in the first bucket.
    fill({{200, 3}, {300, 3}, {400, 3}, {500, 3}});
    auto stats = get("/mempool/stats");
    ASSERT_EQ(stats["fee_histogram"].size(), 10u);
    // All ten buckets are listed even when nine are empty, and here they run on past the highest
    // rate, up to 12.
    for (std::uint64_t i = 0; i < 10; ++i) {
        EXPECT_EQ(stats["fee_histogram"][i], Json({{"min_rate", 3 + i},
                                                   {"max_rate", 3 + i},
                                                   {"count", i == 0 ? 4 : 0},
                                                   {"size_bytes", i == 0 ? 1'400 : 0}}));
    }
    for (const auto& [name, value] : stats["fee_percentiles"].items()) {
        EXPECT_EQ(value, 3) << name;
    }

    // Rates 0 (a coinbase, which the pool takes at no fee), 5 and 10: width 1, and the rate 10
    // lands in the last bucket, whose range is 9 to 9.
    fill({{300, 5}, {200, 10}});
    {
        auto node = testing::locked(node_);
        // Added by hand because fill() makes transfers only, and after fill() has returned and
        // released the node's lock.
        auto coinbase = node::testing::coinbase_paying(
            {primitives::TxOutput{primitives::Amount::unchecked(1'000), primitives::Hash256{{3}}}},
            77);
        ASSERT_TRUE(node->mempool().add_transaction(coinbase, 0));
    }
    stats = get("/mempool/stats");
    EXPECT_EQ(stats["min_fee_rate"], 0);
    EXPECT_EQ(stats["max_fee_rate"], 10);
    // Refers into stats, so it is good only until stats is assigned again below.
    const auto& buckets = stats["fee_histogram"];
    EXPECT_EQ(buckets[0],
              Json({{"min_rate", 0}, {"max_rate", 0}, {"count", 1}, {"size_bytes", 74}}));
    EXPECT_EQ(buckets[5],
              Json({{"min_rate", 5}, {"max_rate", 5}, {"count", 1}, {"size_bytes", 300}}));
    // (10 - 0) / 1 = 10 would be one past the last index, so the highest rate is counted in bucket
    // 9.
    EXPECT_EQ(buckets[9],
              Json({{"min_rate", 9}, {"max_rate", 9}, {"count", 1}, {"size_bytes", 200}}));

    // Rates 1 and 100: width 10; the buckets cover 1-10, 11-20, ... 91-100.
    fill({{200, 1}, {200, 100}});
    stats = get("/mempool/stats");
    EXPECT_EQ(stats["fee_histogram"][0]["max_rate"], 10);
    // Here no such step is needed: (100 - 1) / 10 = 9.
    EXPECT_EQ(stats["fee_histogram"][9],
              Json({{"min_rate", 91}, {"max_rate", 100}, {"count", 1}, {"size_bytes", 200}}));
}

// The walk takes the highest rates first and stops at the first entry that does not fit.
TEST_F(MempoolFeeTest, NextBlockEstimate) {
    serve();
    struct Case {
        std::string name;
        std::uint64_t last_size;
        std::uint64_t taken, bytes;
    };
    // A block holds 1'000'000 bytes. In the first case 950'000 + 95'000 is too much, and the
    // 40'000 entry behind it is left out although it would fit. In the second, 950'000 + 50'000
    // fills the block exactly and is still taken.
    for (const auto& c : {Case{"eleventh would overflow", 95'000, 10, 950'000},
                          Case{"exactly full", 50'000, 11, 1'000'000}}) {
        SCOPED_TRACE(c.name);
        std::vector<Entry> entries(10, Entry{95'000, 3});
        entries.push_back(Entry{c.last_size, 2});
        entries.push_back(Entry{40'000, 1});
        fill(entries);
        auto estimate = get("/mempool/stats")["next_block_estimate"];
        EXPECT_EQ(estimate["tx_count"], c.taken);
        EXPECT_EQ(estimate["size_bytes"], c.bytes);
        // The ten large entries pay 2'850'000 together. c.taken - 10 is 0 or 1, so the eleventh
        // adds its 50'000 * 2 = 100'000 only when it was taken.
        EXPECT_EQ(estimate["total_fees"], 10 * 95'000 * 3 + (c.taken - 10) * c.last_size * 2);
    }
}

TEST(FeeMultipliers, TierByTheFullerOfCountAndBytes) {
    struct Case {
        std::uint64_t count, bytes, max_count, max_size;
        handlers::FeeMultipliers expected;
    };
    // The larger of count / max_count and bytes / max_size picks the tier, and a value exactly on
    // 0.25, 0.5 or 0.75 belongs to the higher one. 499 of 1'000 bytes is therefore still the
    // second tier. With limits of 0, a single entry already counts as 1 / 1 and gets the top tier.
    for (const auto& c : {
             Case{0, 0, 4, 1'000, {1, 2, 5}},
             Case{1, 0, 4, 1'000, {2, 4, 10}},  // 0.25 exactly
             Case{0, 499, 4, 1'000, {2, 4, 10}},
             Case{2, 0, 4, 1'000, {4, 8, 20}},   // 0.5 exactly
             Case{3, 0, 4, 1'000, {8, 16, 40}},  // 0.75 exactly
             Case{0, 750, 4, 1'000, {8, 16, 40}},
             Case{9, 5'000, 4, 1'000, {8, 16, 40}},  // over both limits
             Case{0, 0, 0, 0, {1, 2, 5}},            // limits of 0 count as 1
             Case{1, 0, 0, 0, {8, 16, 40}},
         }) {
        SCOPED_TRACE(::testing::Message()
                     << c.count << "/" << c.max_count << ", " << c.bytes << "/" << c.max_size);
        EXPECT_EQ(handlers::fee_multipliers(c.count, c.bytes, c.max_count, c.max_size), c.expected);
    }
}

// The configured minimum scales the tier, saturating; the pool's own figures pass through.
TEST_F(MempoolFeeTest, FeeEstimateScalesTheConfiguredMinimum) {
    struct Case {
        std::uint64_t min_fee_rate;
        std::size_t entries;
        std::uint64_t low, medium, high, typical;
    };
    constexpr std::uint64_t kMax = UINT64_MAX;
    const std::uint64_t big = std::uint64_t{1} << 62;
    // With room for four, one entry is 0.25 full and gives 2, 4, 10; three are 0.75 full and give
    // 8, 16, 40. A minimum of 0 makes every tier 0. For 2^62, twice it still fits in 64 bits, but
    // five times it does not and stops at the maximum, as does the typical fee.
    for (const auto& c : {Case{1, 1, 2, 4, 10, 4 * 7369}, Case{1, 3, 8, 16, 40, 16 * 7369},
                          Case{0, 3, 0, 0, 0, 0}, Case{big, 0, big, 2 * big, kMax, kMax}}) {
        SCOPED_TRACE(::testing::Message() << c.min_fee_rate << " with " << c.entries);
        node::NodeConfig config;
        config.mempool_max_count = 4;
        config.min_fee_rate = c.min_fee_rate;
        // The minimum rate is part of the configuration a node is built with, so each case gets a
        // new node.
        serve(config);
        std::vector<Entry> entries;
        for (std::size_t i = 0; i < c.entries; ++i) {
            entries.push_back(Entry{1'000, 2 + i});
        }
        fill(entries);
        auto estimate = get("/fee/estimate");
        EXPECT_EQ(estimate["low"], c.low);
        EXPECT_EQ(estimate["medium"], c.medium);
        EXPECT_EQ(estimate["high"], c.high);
        EXPECT_EQ(estimate["typical_fee_sat"], c.typical);
        EXPECT_EQ(estimate["min_fee_rate"], c.min_fee_rate);
        EXPECT_EQ(estimate["mempool_tx_count"], c.entries);
        if (c.entries == 3) {
            EXPECT_EQ(estimate["note"], "Based on 3 transactions in mempool");
            // The pool's percentiles of rates 2, 3, 4.
            EXPECT_EQ(estimate["slow_sat_per_byte"], 2);
            EXPECT_EQ(estimate["medium_sat_per_byte"], 3);
            EXPECT_EQ(estimate["fast_sat_per_byte"], 4);
            EXPECT_EQ(estimate["next_block_sat_per_byte"], 4);
            // Stays 1 in both cases with three entries, also in the one whose configured minimum
            // is 0.
            EXPECT_EQ(estimate["min_relay_sat_per_byte"], 1);
        }
    }
}

}  // namespace
}  // namespace talyx::rpc
