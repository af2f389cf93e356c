/*
 * Checks the answer of the /ai/analysis route against a real devnet node that has flagged
 * transactions with many outputs. The fixture funds eight accounts, matures their coinbases and
 * starts a server on the shared node. Tests build transactions with fan_out, hand them to the node
 * with submit under its write lock, and read the reports and totals over HTTP. The later tests do
 * so while the node is held by a reader, and while transactions and blocks keep arriving.
 */
#include <algorithm>
#include <atomic>
#include <future>
#include <limits>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <talyx/node/node_handle.hpp>
#include <talyx/testing/async_support.hpp>
#include <talyx/testing/node_fixture.hpp>
#include <talyx/testing/temp_dir.hpp>

#include "devnet_node.hpp"
#include "handlers/guard.hpp"
#include "http_test_support.hpp"

namespace talyx::rpc {
namespace {

using node::testing::mined_block;
using node::testing::signed_transfer;
using node::testing::test_key;
using primitives::Amount;
using primitives::Hash256;
using primitives::Transaction;
using primitives::TxOutput;
using testing::HttpClient;
using testing::TestServer;

// A devnet node whose accounts each hold one spendable coinbase.
class AnalysisTest : public ::testing::Test {
  protected:
    // Also the number of transactions the tests can submit, as fan_out spends an account's only
    // coinbase.
    static constexpr std::uint8_t kAccounts = 8;

    // Mining comes first, while the node is still a plain local object; afterwards it is moved
    // into the shared handle that both the server and the tests use.
    void SetUp() override {
        node::NodeConfig config;
        config.data_dir = dir_.path();
        config.network = primitives::NetworkKind::devnet;
        auto opened = node::Node::open(config).value();
        for (std::uint8_t account = 0; account < kAccounts; ++account) {
            keys_.push_back(test_key(static_cast<std::uint8_t>(account + 1)));
            // Keeps the first transaction of the block, the coinbase, which fan_out later spends.
            funding_.push_back(mine_on(opened, keys_.back().pubkey_hash()).transactions[0]);
        }
        // Buries even the last account's coinbase deep enough to be spent. These blocks pay a
        // fixed hash that no test spends from.
        for (std::uint32_t i = 0; i < consensus::policy::kDevnetCoinbaseMaturity; ++i) {
            mine_on(opened, Hash256{{9}});
        }
        node_ = testing::share(std::move(opened));
        testing::ServerOptions options;
        handlers::add_guard_handlers(options.handlers);
        options.services.node = node_;
        server_.emplace(std::move(options));
    }

    // Extends the current tip by one block. The caller needs the node to itself: SetUp has it
    // before sharing, and later callers must hold the write lock. Submitted transactions are not
    // passed to the block.
    static primitives::Block mine_on(node::Node& node, const Hash256& payee) {
        auto block = mined_block(*node.chain_state().best_block_hash(),
                                 *node.chain_state().best_height() + 1, payee);
        EXPECT_TRUE(node.process_block(block, std::nullopt));
        return block;
    }

    // The account's coinbase spread over `outputs` outputs to accounts of its own, so that no
    // two transactions pay the same first account.
    Transaction fan_out(std::uint8_t account, std::size_t outputs) const {
        std::vector<TxOutput> paid;
        // Leaves 100'000 units unspent as the fee.
        std::uint64_t left = funding_[account].outputs[0].value.units() - 100'000;
        for (std::size_t i = 0; i < outputs; ++i) {
            // All outputs but the last get 1'000'000 units and the last gets the rest, so 21
            // outputs are 20 equal ones and a remainder. The coinbase must cover them, since the
            // subtraction is unsigned and would wrap.
            const std::uint64_t value = i + 1 == outputs ? left : 1'000'000;
            left -= value;
            // Account and output number together make the payee unique. The number is cut to one
            // byte, so this holds for up to 256 outputs.
            paid.push_back(TxOutput{Amount::unchecked(value),
                                    Hash256{{account, static_cast<std::uint8_t>(i), 1}}});
        }
        return signed_transfer(keys_[account], funding_[account].txid(), 0, std::move(paid), 1);
    }

    void submit(const Transaction& tx) {
        // Node and transaction are passed as parameters and not captured, because a coroutine
        // copies its parameters into its own frame.
        talyx::testing::run_async(
            [](node::NodeHandle node, Transaction tx) -> boost::asio::awaitable<void> {
                auto held = co_await node->write();
                EXPECT_TRUE(held->submit_transaction(std::move(tx)));
            }(node_, tx),
            1);
    }

    // Declared first and so destroyed last, after the server and the node that keeps its data
    // there.
    talyx::testing::TempDir dir_;
    std::vector<crypto::KeyPair> keys_;
    std::vector<Transaction> funding_;
    node::NodeHandle node_;
    std::optional<TestServer> server_;
};

TEST_F(AnalysisTest, ANodeThatFlaggedNothingAnswersZeros) {
    HttpClient client(server_->port());
    auto answer = client.request("GET", "/ai/analysis");
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.content_type, "application/json");
    EXPECT_EQ(answer.body,
              R"({"alerts":[],"stats":{"total_analysed":0,"total_alerts":0,)"
              R"("active_addresses_60s":0,"max_score_60s":0.0,"avg_score_last_100":0.0}})");
}

TEST_F(AnalysisTest, ReportsComeNewestFirstWithLowerCaseSeverities) {
    // 21 outputs are just over the warning threshold of 20 and 51 are far over it. The expected
    // scores equal the excess divided by 100: 0.01 and 0.31, with an average of 0.16.
    const Transaction medium = fan_out(0, 21);
    const Transaction high = fan_out(1, 51);
    submit(medium);
    submit(high);
    HttpClient client(server_->port());
    auto answer = client.request("GET", "/ai/analysis");
    ASSERT_EQ(answer.status, 200u);
    // The reports carry the wall clock; everything else is fixed.
    const auto parsed = nlohmann::json::parse(answer.body);
    const auto report = [&](std::size_t index, const Transaction& tx, std::string_view counts,
                            std::string_view severity, std::string_view score) {
        // The second literal needs the delimiter x because its text contains a closing parenthesis
        // followed by a quote, which would end a plain raw string.
        return fmt::format(
            R"({{"timestamp":{},"txid":"{}","code":"FAN_OUT","description":"Transaction has {})"
            R"x( outputs (warn threshold: 20)","severity":"{}","score":{}}})x",
            parsed["alerts"][index]["timestamp"].get<std::uint64_t>(), tx.txid().to_hex(), counts,
            severity, score);
    };
    // The high report was submitted last and so must come first.
    EXPECT_EQ(answer.body, R"({"alerts":[)" + report(0, high, "51", "high", "0.31") + "," +
                               report(1, medium, "21", "medium", "0.01") +
                               R"(],"stats":{"total_analysed":2,"total_alerts":2,)"
                               R"("active_addresses_60s":2,"max_score_60s":0.31,)"
                               R"("avg_score_last_100":0.16}})");
}

// A request that took the node's write lock would wait for the reader held here; the hang
// guard turns that into a failure.
TEST_F(AnalysisTest, AnsweredWhileTheNodeIsHeldForReading) {
    submit(fan_out(0, 21));
    auto held = node_->try_read();
    ASSERT_TRUE(held);
    auto answer = std::async(std::launch::async, [port = server_->port()] {
        return HttpClient(port).request("GET", "/ai/analysis");
    });
    // Checked while the reader is still held; this wait is the actual test.
    EXPECT_EQ(answer.wait_for(talyx::testing::kGuard), std::future_status::ready);
    // Released before get(), so that a request stuck behind the reader can finish and the test
    // fails instead of hanging.
    held.reset();
    const auto reply = answer.get();
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(nlohmann::json::parse(reply.body)["stats"]["total_analysed"], 1);
}

// Pollers read concurrently with each other while transactions and blocks are accepted between
// their requests; each answer must be one whole state of the detector.
TEST_F(AnalysisTest, AnswersStayWholeWhileTransactionsAndBlocksAreAccepted) {
    std::vector<Transaction> transactions;
    for (std::uint8_t account = 0; account < kAccounts; ++account) {
        transactions.push_back(fan_out(account, 21));
    }
    constexpr std::size_t kPollers = 3;
    // The highest count each poller has seen, written by that poller and read by the main thread
    // to pace its steps.
    std::array<std::atomic<std::uint64_t>, kPollers> seen{};
    std::atomic<bool> accepting = true;
    std::vector<std::jthread> pollers;
    for (std::size_t poller = 0; poller < kPollers; ++poller) {
        pollers.emplace_back([&, poller] {
            HttpClient client(server_->port());
            std::uint64_t last = 0;
            bool more = true;
            while (more) {
                // Read before the request, so each poller still makes one full request after the
                // flag has dropped.
                more = accepting.load();
                auto answer = client.request("GET", "/ai/analysis");
                if (answer.status != 200u) {
                    ADD_FAILURE() << answer.status << " " << answer.body;
                    break;
                }
                const auto parsed = nlohmann::json::parse(answer.body);
                const auto& stats = parsed["stats"];
                const auto analysed = stats["total_analysed"].get<std::uint64_t>();
                EXPECT_GE(analysed, last);
                // Each transaction here raises exactly one alert, so the totals and the list must
                // agree within one answer. A mix of two states would break this.
                EXPECT_EQ(stats["total_alerts"], analysed);
                EXPECT_EQ(parsed["alerts"].size(), analysed);
                EXPECT_LE(stats["active_addresses_60s"].get<std::uint64_t>(), analysed);
                // The maximum is one of the scores itself and is compared exactly. The average is
                // the result of arithmetic and may be off by rounding, hence the tolerance.
                EXPECT_EQ(stats["max_score_60s"], analysed == 0 ? 0.0 : 0.01);
                EXPECT_NEAR(stats["avg_score_last_100"].get<double>(), analysed == 0 ? 0.0 : 0.01,
                            1e-12);
                for (const auto& alert : parsed["alerts"]) {
                    EXPECT_EQ(alert["code"], "FAN_OUT");
                    EXPECT_EQ(alert["severity"], "medium");
                }
                last = analysed;
                seen[poller] = analysed;
            }
            // A poller that stopped early holds up no step.
            seen[poller] = std::numeric_limits<std::uint64_t>::max();
        });
    }
    // Each step waits until every poller has seen the state before it.
    const auto all_seen = [&](std::uint64_t count) {
        // True at once for a count of 0, as the counters start there. The largest value, set by a
        // poller that has ended, satisfies any count.
        return std::ranges::all_of(seen, [count](const auto& value) { return value >= count; });
    };
    for (std::size_t step = 0; step < transactions.size(); ++step) {
        while (!all_seen(step)) {
            std::this_thread::yield();
        }
        submit(transactions[step]);
        // The block is added under a lock of its own, so pollers may also read between the
        // transaction and the block.
        talyx::testing::run_async(
            [](node::NodeHandle node) -> boost::asio::awaitable<void> {
                auto held = co_await node->write();
                mine_on(*held, Hash256{{9}});
            }(node_),
            1);
    }
    while (!all_seen(transactions.size())) {
        std::this_thread::yield();
    }
    accepting = false;
    // Joins the pollers, which can only end because the flag was cleared first.
    pollers.clear();
    auto held = node_->try_read();
    ASSERT_TRUE(held);
    EXPECT_EQ((*held)->anomaly_stats().stats.total_analysed, transactions.size());
    // SetUp mined one block per account and then the maturity blocks; the loop added one block per
    // transaction.
    EXPECT_EQ(*(*held)->chain_state().best_height(),
              kAccounts + consensus::policy::kDevnetCoinbaseMaturity + transactions.size());
}

}  // namespace
}  // namespace talyx::rpc
