/*
 * Drives TxAnomalyDetector with hand-built transactions and checks both the score that each call
 * returns and the audit that stats() gives afterwards. The table test takes a fresh detector for
 * each case, so no window or total carries over. Later tests keep one detector over many calls and
 * steer time through a FakeClock, because the per-account count, the active-address count and the
 * maximum score look back 60 seconds. Alerts come back newest first, and the indices used below
 * depend on that.
 */
#include <gtest/gtest.h>

#include <talyx/node/tx_anomaly.hpp>
#include <talyx/testing/fake_clock.hpp>

namespace talyx::node {
namespace {

using primitives::Amount;
using primitives::Hash256;
using primitives::Transaction;
using primitives::TxOutput;
using testing::FakeClock;

const Hash256 kTxid{{0xab}};
const Hash256 kAccount{{5}};

// Only the first output pays `first_payee`; the rest pay one fixed other account. The detector is
// expected to count one active address even for 70 outputs, so a test that needs distinct accounts
// must vary the first payee.
Transaction transaction(std::size_t inputs, std::vector<std::uint64_t> values,
                        const Hash256& first_payee = kAccount) {
    Transaction tx;
    tx.inputs.resize(inputs);
    for (std::size_t i = 0; i < values.size(); ++i) {
        tx.outputs.push_back(
            TxOutput{Amount::unchecked(values[i]), i == 0 ? first_payee : Hash256{{9}}});
    }
    return tx;
}

std::vector<std::uint64_t> repeat(std::size_t count, std::uint64_t value) {
    return std::vector<std::uint64_t>(count, value);
}

std::vector<std::uint64_t> concat(std::vector<std::uint64_t> a, std::vector<std::uint64_t> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Finding {
    std::string code;
    double score;
    TxAnomalySeverity severity;
};

TEST(TxAnomalyTest, EachHeuristicScoresAndGradesItsFinding) {
    using enum TxAnomalySeverity;
    struct Case {
        std::string name;
        Transaction tx;
        // A heuristic that stays silent has no entry, so an empty list means no alert.
        std::vector<Finding> findings;  // in heuristic order
        double total;
    };
    // Expected scores grow per item up to a cap. Outputs past 20 add 0.01 each up to 0.5, so 51
    // give 31 × 0.01 = 0.31. Dust adds 0.1 each up to 0.4, zero-value outputs 0.15 each up to 0.3,
    // and inputs past 50 add 0.005 each, so 110 give 60 × 0.005 = 0.3. The last case has 64 + 4 +
    // 2 = 70 outputs and sums to 0.5 + 0.4 + 0.3 + 0.3 = 1.5, which must come back as 1.0.
    std::vector<Case> cases{
        {"clean", transaction(1, {1'000}), {}, 0.0},
        {"21 outputs", transaction(1, repeat(21, 1'000)), {{"FAN_OUT", 0.01, medium}}, 0.01},
        {"51 outputs", transaction(1, repeat(51, 1'000)), {{"FAN_OUT", 0.31, high}}, 0.31},
        {"70 outputs", transaction(1, repeat(70, 1'000)), {{"FAN_OUT", 0.5, high}}, 0.5},
        {"545 is dust, 546 not, 0 is zero-value",
         transaction(1, {545, 546, 0}),
         {{"DUST_OUTPUT", 0.1, medium}, {"ZERO_VALUE_OUTPUT", 0.15, medium}},
         0.25},
        {"five dust", transaction(1, repeat(5, 1)), {{"DUST_OUTPUT", 0.4, high}}, 0.4},
        {"three zero", transaction(1, repeat(3, 0)), {{"ZERO_VALUE_OUTPUT", 0.3, medium}}, 0.3},
        {"51 inputs", transaction(51, {1'000}), {{"EXCESSIVE_INPUTS", 0.005, low}}, 0.005},
        {"110 inputs", transaction(110, {1'000}), {{"EXCESSIVE_INPUTS", 0.3, low}}, 0.3},
        {"no outputs", transaction(51, {}), {{"EXCESSIVE_INPUTS", 0.005, low}}, 0.005},
        {"every cap",
         transaction(110, concat(repeat(64, 1'000), concat(repeat(4, 1), repeat(2, 0)))),
         {{"FAN_OUT", 0.5, high},
          {"DUST_OUTPUT", 0.4, high},
          {"ZERO_VALUE_OUTPUT", 0.3, medium},
          {"EXCESSIVE_INPUTS", 0.3, low}},
         1.0},
    };
    for (const auto& [name, tx, findings, total] : cases) {
        TxAnomalyDetector detector;
        EXPECT_DOUBLE_EQ(detector.analyze_transaction(kTxid, tx), total) << name;
        auto audit = detector.stats();
        // Has to stop the test on a mismatch, since the loop below indexes the alerts by the
        // number of findings.
        ASSERT_EQ(audit.alerts.size(), findings.size()) << name;
        for (std::size_t i = 0; i < findings.size(); ++i) {
            // Newest first: the last heuristic's report leads.
            const auto& report = audit.alerts[findings.size() - 1 - i];
            EXPECT_EQ(report.code, findings[i].code) << name;
            EXPECT_DOUBLE_EQ(report.score, findings[i].score) << name;
            EXPECT_EQ(report.severity, findings[i].severity) << name;
            EXPECT_EQ(report.txid, kTxid.to_hex());
        }
        EXPECT_EQ(audit.stats.total_analysed, 1u);
        // Without outputs there is no payee to count, hence 0 for the "no outputs" case.
        EXPECT_EQ(audit.stats.active_addresses_60s, tx.outputs.empty() ? 0u : 1u) << name;
        EXPECT_DOUBLE_EQ(audit.stats.avg_score_last_100, total);
    }
}

TEST(TxAnomalyTest, DescriptionsNameTheCountsAndThresholds) {
    TxAnomalyDetector detector;
    // The braces give two more values, 7 and 0, so there are 21 + 2 = 23 outputs. The 0 counts as
    // zero-value only, which keeps the dust count at 1 although 0 is below 546 too.
    detector.analyze_transaction(kTxid, transaction(51, concat(repeat(21, 1'000), {7, 0})));
    auto alerts = detector.stats().alerts;
    ASSERT_EQ(alerts.size(), 4u);
    EXPECT_EQ(alerts[0].description, "Transaction has 51 inputs (warn threshold: 50)");
    EXPECT_EQ(alerts[1].description, "1 zero-value output(s) detected");
    EXPECT_EQ(alerts[2].description, "1 dust output(s) detected (< 546 sat each)");
    EXPECT_EQ(alerts[3].description, "Transaction has 23 outputs (warn threshold: 20)");
}

TEST(TxAnomalyTest, OneAccountFloodedWithinAMinute) {
    FakeClock clock;
    TxAnomalyDetector detector(clock.source());
    Transaction tx = transaction(1, {1'000});
    std::vector<double> scores;
    scores.reserve(21);
    for (int i = 0; i < 21; ++i) {
        scores.push_back(detector.analyze_transaction(kTxid, tx));
    }
    // The transaction being analysed counts itself: index 9 is the tenth and still free, index 10
    // the eleventh and costs 0.05. Each further one adds 0.05, so the twentieth reaches 10 × 0.05
    // = 0.5 and the next stays at that cap.
    EXPECT_DOUBLE_EQ(scores[9], 0.0);
    EXPECT_DOUBLE_EQ(scores[10], 0.05);
    EXPECT_DOUBLE_EQ(scores[19], 0.5);
    EXPECT_DOUBLE_EQ(scores[20], 0.5);
    auto alerts = detector.stats().alerts;
    EXPECT_EQ(alerts[0].severity, TxAnomalySeverity::high);
    EXPECT_EQ(alerts[0].description, "Address submitted 21 TX in the last 60 s (threshold: 10)");
    // The twentieth transaction has the same score as the one after it but a lower grade, so
    // severity follows the count and not the capped score.
    EXPECT_EQ(alerts[1].severity, TxAnomalySeverity::medium);

    // Exactly 60 seconds old stays in the window; a nanosecond more and it leaves.
    clock.advance(std::chrono::seconds(60));
    EXPECT_DOUBLE_EQ(detector.analyze_transaction(kTxid, tx), 0.5);
    EXPECT_EQ(detector.stats().stats.active_addresses_60s, 1u);
    clock.advance(std::chrono::nanoseconds(1));
    // The 21 early transactions have left; the one analysed just before the last step is a
    // nanosecond old and keeps the account active.
    EXPECT_EQ(detector.stats().stats.active_addresses_60s, 1u);
    clock.advance(std::chrono::seconds(60));
    EXPECT_EQ(detector.stats().stats.active_addresses_60s, 0u);
    EXPECT_DOUBLE_EQ(detector.analyze_transaction(kTxid, tx), 0.0);
}

TEST(TxAnomalyTest, StatisticsKeepBoundedWindows) {
    FakeClock clock;
    TxAnomalyDetector detector(clock.source());
    // Before the first transaction the audit must equal a default-built one, which fixes what the
    // average and maximum over empty windows yield.
    EXPECT_EQ(detector.stats(), TxAnomalyAudit{});

    detector.analyze_transaction(kTxid, transaction(1, repeat(70, 1'000), Hash256{{1}}));
    clock.advance(std::chrono::seconds(61));
    for (std::uint8_t i = 0; i < 149; ++i) {
        // Each has its own first payee, so the per-account count stays at 1 and the score is the
        // fan-out 0.01 alone.
        detector.analyze_transaction(Hash256{{i}}, transaction(1, repeat(21, 1'000), Hash256{{i}}));
    }
    // Account 200 lies outside 0 to 148, which makes 149 + 1 = 150 active accounts.
    detector.analyze_transaction(kTxid, transaction(1, {1'000}, Hash256{{200}}));
    auto audit = detector.stats();
    EXPECT_EQ(audit.stats.total_analysed, 151u);
    // The total counts 1 + 149 alerts, while the list keeps the newest 100.
    EXPECT_EQ(audit.stats.total_alerts, 150u);
    ASSERT_EQ(audit.alerts.size(), 100u);
    EXPECT_EQ(audit.alerts.front().txid, Hash256{{148}}.to_hex());
    // The 0.5 fell out of the minute; the last 100 scores are 99 × 0.01 and one clean 0.
    EXPECT_DOUBLE_EQ(audit.stats.max_score_60s, 0.01);
    EXPECT_DOUBLE_EQ(audit.stats.avg_score_last_100, 0.99 / 100);
    EXPECT_EQ(audit.stats.active_addresses_60s, 150u);
}

Hash256 account_number(std::size_t number) {
    Hash256 account;
    for (std::size_t i = 0; i < sizeof(number); ++i) {
        // Writes the number lowest byte first: 4'989 is 0x137D and gives bytes 0x7D, 0x13, then
        // zeros. Different numbers therefore give different accounts.
        account.bytes[i] = static_cast<std::uint8_t>(number >> (8 * i));
    }
    return account;
}

// Accounts seen once leave the table as their minute passes, without waiting for statistics.
TEST(TxAnomalyTest, TheAccountTableHoldsOnlyTheMinute) {
    FakeClock clock;
    TxAnomalyDetector detector(clock.source());
    // One transaction every 100 ms, each to an account of its own: 601 within any minute.
    for (std::size_t i = 0; i < 5'000; ++i) {
        clock.advance(std::chrono::milliseconds(100));
        detector.analyze_transaction(kTxid, transaction(1, {1'000}, account_number(i)));
    }
    // Read before stats() on purpose, so that the count shows what analysis alone has dropped.
    EXPECT_EQ(detector.tracked_accounts(), 601u);
    EXPECT_EQ(detector.stats().stats.active_addresses_60s, 601u);

    // The account of the 4,990th transaction is paid ten more times: eleven within the minute.
    const Transaction again = transaction(1, {1'000}, account_number(4'989));
    for (int i = 0; i < 9; ++i) {
        EXPECT_DOUBLE_EQ(detector.analyze_transaction(kTxid, again), 0.0);
    }
    EXPECT_DOUBLE_EQ(detector.analyze_transaction(kTxid, again), 0.05);
    // The clock stood still and the account was already in the table, so the repeats add no entry.
    EXPECT_EQ(detector.tracked_accounts(), 601u);

    clock.advance(std::chrono::seconds(61));
    EXPECT_EQ(detector.stats().stats.active_addresses_60s, 0u);
    EXPECT_EQ(detector.tracked_accounts(), 0u);
}

// Faster than the table may grow within a minute, the oldest transactions leave early.
TEST(TxAnomalyTest, TheAccountTableIsCapped) {
    FakeClock clock;
    constexpr std::size_t kCap = 1'000;
    TxAnomalyDetector detector(clock.source(), kCap);
    // The clock never moves in this test, so entries can leave only through the cap.
    for (std::size_t i = 0; i < kCap + 1'000; ++i) {
        detector.analyze_transaction(kTxid, transaction(1, {1'000}, account_number(i)));
    }
    EXPECT_EQ(detector.tracked_accounts(), kCap);
    EXPECT_EQ(detector.stats().stats.active_addresses_60s, kCap);
    // A flood of one account still counts in full.
    const Transaction flood = transaction(1, {1'000}, kAccount);
    for (int i = 0; i < 20; ++i) {
        detector.analyze_transaction(kTxid, flood);
    }
    EXPECT_DOUBLE_EQ(detector.analyze_transaction(kTxid, flood), 0.5);
    EXPECT_EQ(detector.stats().alerts.front().description,
              "Address submitted 21 TX in the last 60 s (threshold: 10)");
    // The cap counts transactions, not accounts: 21 flood entries push out 21 single ones, leaving
    // 979 accounts plus the flooded one, 980 in all.
    EXPECT_EQ(detector.tracked_accounts(), kCap - 20);
}

}  // namespace
}  // namespace talyx::node
