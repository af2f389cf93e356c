/*
 * Tests the alert rules and parameter recommendations at their thresholds. Most alert tests start
 * from a set of analyses that raises nothing, change the fields one rule looks at and expect
 * exactly that rule's alert, so an extra alert from another rule fails the size check. Ids are
 * computed with alert_id at one fixed time. Messages and recommendations are compared as full
 * text, so rewording a rule means changing its test too.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <talyx/monitor/rules.hpp>

namespace talyx::monitor {
namespace {

// A fixed time makes the ids and timestamps repeatable.
constexpr std::uint64_t kNow = 1'700'000'000'123;

// Analyses that raise nothing: eight peers, steady blocks, a fresh tip, a quiet pool.
struct Quiet {
    FeeAnalysis fees;
    BlockTimeAnalysis block_times;
    NetworkAnalysis network;
    HealthScore health;
    // Only the fields whose values must be stated are set; pool pressure and block times keep
    // defaults that raise nothing. A new rule has to stay silent on these values, or the tests
    // that count alerts will fail.
    Quiet() {
        network.peer_count = 8;
        network.chain_tip_age_secs = 10;
        health.overall = 100.0;
    }
    std::vector<MonitorAlert> alerts() const {
        // The health score is passed as set and not recomputed, so a test can change the peer
        // count without also setting off the health rule.
        return detect_alerts(fees, block_times, network, health, kNow);
    }
};

std::vector<std::string> ids_of(const std::vector<MonitorAlert>& alerts) {
    std::vector<std::string> ids;
    for (const auto& alert : alerts) {
        ids.push_back(alert.id);
    }
    return ids;
}

TEST(AlertRules, QuietAnalysesRaiseNothing) {
    EXPECT_TRUE(Quiet().alerts().empty());
}

// The time ends in binary 011: rule 1 clears the last bit and gives ...122, and rule 7 flips three
// bits to 100 and gives ...124. Small values are padded with zeros, and a twenty-digit time is not
// shortened.
TEST(AlertRules, IdsAreSixteenDigitsOfTheTimeXorTheRule) {
    EXPECT_EQ(alert_id(1'700'000'000'123, 1), "0001700000000122");
    EXPECT_EQ(alert_id(1'700'000'000'123, 7), "0001700000000124");
    EXPECT_EQ(alert_id(0, 3), "0000000000000003");
    EXPECT_EQ(alert_id(12'345'678'901'234'567'890u, 0), "12345678901234567890");
}

TEST(AlertRules, PeerCounts) {
    struct Case {
        std::uint32_t peers;
        std::vector<std::string> messages;
    };
    // The rows sit on both sides of the steps between 2 and 3 and between 5 and 6.
    const std::vector<Case> cases = {
        {0, {"Very low peer count: 0 (minimum recommended: 4)"}},
        {2, {"Very low peer count: 2 (minimum recommended: 4)"}},
        {3, {"Low peer count: 3 peers connected"}},
        {5, {"Low peer count: 5 peers connected"}},
        {6, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peers);
        Quiet quiet;
        quiet.network.peer_count = c.peers;
        auto alerts = quiet.alerts();
        // Stops the test on a wrong count, so the indexing below cannot run past either list.
        ASSERT_EQ(alerts.size(), c.messages.size());
        if (!alerts.empty()) {
            EXPECT_EQ(alerts[0].message, c.messages[0]);
            EXPECT_EQ(alerts[0].category, "network_health");
            EXPECT_EQ(alerts[0].severity,
                      c.peers <= 2 ? AlertSeverity::critical : AlertSeverity::warning);
            EXPECT_EQ(alerts[0].id, alert_id(kNow, c.peers <= 2 ? 1 : 2));
            // Comparing variants also compares which alternative is held, so a count stored as a
            // double would fail here even with an equal value.
            EXPECT_EQ(alerts[0].data.at("peer_count"), AlertValue(std::uint64_t{c.peers}));
        }
    }
}

TEST(AlertRules, PoolPressure) {
    Quiet medium;
    // Medium pressure is the highest level that stays silent.
    medium.fees.fee_pressure = MonitorSeverity::medium;
    EXPECT_TRUE(medium.alerts().empty());

    Quiet high;
    high.fees.fee_pressure = MonitorSeverity::high;
    high.fees.mempool_depth = 900;
    high.fees.median_fee_rate = 4;
    auto warning = high.alerts();
    // Exactly one alert: the high level must not set off the critical rule as well.
    ASSERT_EQ(warning.size(), 1u);
    EXPECT_EQ(warning[0].id, alert_id(kNow, 4));
    EXPECT_EQ(warning[0].severity, AlertSeverity::warning);
    EXPECT_EQ(warning[0].message, "High mempool pressure: 900 transactions queued");
    // The whole map is compared, so a missing or an added key fails as well as a wrong figure.
    EXPECT_EQ(warning[0].data,
              (std::map<std::string, AlertValue>{{"depth", std::uint64_t{900}},
                                                 {"median_fee", std::uint64_t{4}}}));

    Quiet critical;
    critical.fees.fee_pressure = MonitorSeverity::critical;
    critical.fees.mempool_depth = 1200;
    critical.fees.p75_fee_rate = 7;
    auto full = critical.alerts();
    // Critical pressure raises rule 3 alone, not the warning of rule 4 on top of it.
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0].id, alert_id(kNow, 3));
    EXPECT_EQ(full[0].message, "Mempool critically full: 1200 transactions backlogged");
    // The advised rate is the 75th percentile plus one: 7 + 1 = 8.
    EXPECT_EQ(full[0].recommendation,
              "Raise min_fee_rate to 8+ sat/byte to shed low-fee transactions.");
}

TEST(AlertRules, BlockTimeDeviation) {
    const std::string lost =
        "Network may have lost hashrate. Difficulty will adjust down in next window.";
    const std::string gained =
        "Hashrate increase detected. Difficulty will adjust up in next window.";
    struct Case {
        double average;
        std::optional<AlertSeverity> severity;
        std::string recommendation;
        std::string message;
    };
    // 15 and 45 deviate by exactly 15 and stay silent. 60 deviates by exactly 30 and stays info,
    // while 61 becomes a warning. The advice depends on the side: slow blocks point to lost
    // hashrate, fast ones to a gain.
    const std::vector<Case> cases = {
        {45.0, std::nullopt, "", ""},
        {15.0, std::nullopt, "", ""},
        {45.1, AlertSeverity::info, lost, "Block time deviation: avg 45.1s (target: 30s)"},
        {60.0, AlertSeverity::info, lost, "Block time deviation: avg 60.0s (target: 30s)"},
        {61.0, AlertSeverity::warning, lost, "Block time deviation: avg 61.0s (target: 30s)"},
        {14.0, AlertSeverity::info, gained, "Block time deviation: avg 14.0s (target: 30s)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.average);
        Quiet quiet;
        quiet.block_times.avg_block_time_secs = c.average;
        quiet.block_times.std_dev_secs = 2.5;
        auto alerts = quiet.alerts();
        // An empty severity marks a row that expects no alert, so the remaining checks are
        // skipped.
        if (!c.severity) {
            EXPECT_TRUE(alerts.empty());
            continue;
        }
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].id, alert_id(kNow, 5));
        EXPECT_EQ(alerts[0].severity, *c.severity);
        EXPECT_EQ(alerts[0].category, "block_time");
        EXPECT_EQ(alerts[0].message, c.message);
        EXPECT_EQ(alerts[0].recommendation, c.recommendation);
        // Exact comparison of doubles works here because the rule copies the average and the
        // deviation into the data without arithmetic.
        EXPECT_EQ(alerts[0].data,
                  (std::map<std::string, AlertValue>{
                      {"avg_block_time", c.average}, {"std_dev", 2.5}, {"target", 30.0}}));
    }
}

TEST(AlertRules, TipAgeFromAfterThreeMinutes) {
    Quiet at_180;
    // The limit itself is still quiet; the alert starts one second later.
    at_180.network.chain_tip_age_secs = 180;
    EXPECT_TRUE(at_180.alerts().empty());

    Quiet at_181;
    at_181.network.chain_tip_age_secs = 181;
    auto alerts = at_181.alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].id, alert_id(kNow, 6));
    // 181 / 60 is cut to 3 whole minutes.
    EXPECT_EQ(alerts[0].message, "No new block in 181s (last block: 3m ago)");

    Quiet unreadable;
    // The same value that tip_analysis gives for a tip without a time. The message must print it
    // in full, and dividing by 60 gives the long minute count without overflow.
    unreadable.network.chain_tip_age_secs = UINT64_MAX;
    EXPECT_EQ(unreadable.alerts().at(0).message,
              "No new block in 18446744073709551615s (last block: 307445734561825860m ago)");
}

TEST(AlertRules, OverallHealthBelowFifty) {
    Quiet at_50;
    // The comparison is strict, so 50.0 does not fire and 49.9 does.
    at_50.health.overall = 50.0;
    EXPECT_TRUE(at_50.alerts().empty());

    Quiet at_49_9;
    at_49_9.health.overall = 49.9;
    // Four different part scores, so a value stored under the wrong key would show. The total
    // above is set by hand and is not derived from them.
    at_49_9.health.components = HealthComponents{12.5, 20.0, 40.0, 10.0};
    auto alerts = at_49_9.alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].id, alert_id(kNow, 7));
    EXPECT_EQ(alerts[0].message, "Network health score critical: 49.9/100");
    EXPECT_EQ(alerts[0].data, (std::map<std::string, AlertValue>{{"block_time_stability", 20.0},
                                                                 {"chain_progress", 10.0},
                                                                 {"mempool_health", 40.0},
                                                                 {"peer_connectivity", 12.5}}));
}

// Each group of rules is triggered at once. Rules 2 and 4 are absent because their critical
// counterparts, 1 and 3, take their place, and the ids must come in ascending rule order.
TEST(AlertRules, AlertsComeInRuleOrder) {
    Quiet everything;
    everything.network.peer_count = 0;
    everything.fees.fee_pressure = MonitorSeverity::critical;
    everything.block_times.avg_block_time_secs = 100.0;
    everything.network.chain_tip_age_secs = 1000;
    everything.health.overall = 10.0;
    EXPECT_EQ(ids_of(everything.alerts()),
              (std::vector<std::string>{alert_id(kNow, 1), alert_id(kNow, 3), alert_id(kNow, 5),
                                        alert_id(kNow, 6), alert_id(kNow, 7)}));
}

TEST(Recommendations, MinimumFeeRateUnderPressure) {
    struct Case {
        MonitorSeverity pressure;
        std::uint64_t p75;
        std::optional<double> recommended;
    };
    // Medium pressure recommends nothing even with a percentile of 9. Under high or critical
    // pressure, 0 and 1 are raised to 2, while 2 and 7 pass unchanged.
    const std::vector<Case> cases = {
        {MonitorSeverity::medium, 9, std::nullopt},
        {MonitorSeverity::high, 0, 2.0},
        {MonitorSeverity::high, 1, 2.0},
        {MonitorSeverity::critical, 2, 2.0},
        {MonitorSeverity::critical, 7, 7.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p75);
        FeeAnalysis fees;
        fees.fee_pressure = c.pressure;
        fees.p75_fee_rate = c.p75;
        fees.mempool_depth = 321;
        // Default block times keep the mining_interval recommendation out, so the list holds at
        // most the fee rate.
        auto recommendations = recommend_parameters(fees, BlockTimeAnalysis{}, kNow);
        if (!c.recommended) {
            EXPECT_TRUE(recommendations.empty());
            continue;
        }
        ASSERT_EQ(recommendations.size(), 1u);
        const auto& r = recommendations[0];
        EXPECT_EQ(r.parameter, "min_fee_rate");
        EXPECT_EQ(r.current_value, 1.0);
        EXPECT_EQ(r.recommended_value, *c.recommended);
        EXPECT_EQ(r.confidence, 0.85);
        EXPECT_EQ(r.timestamp_ms, kNow);
        // The expected rate is converted to int because the rule prints a whole number, 7 and not
        // 7.000000.
        EXPECT_EQ(r.rationale,
                  "Mempool is under high pressure (321 txs queued). Raising minimum "
                  "fee rate to " +
                      std::to_string(static_cast<int>(*c.recommended)) +
                      " sat/byte would shed low-priority transactions.");
    }
}

TEST(Recommendations, MiningIntervalWhenBlockTimesVaryWildly) {
    BlockTimeAnalysis varied;
    // Exactly at the limit nothing is recommended; the next value lies just above it.
    varied.variance_coefficient = 0.8;
    EXPECT_TRUE(recommend_parameters(FeeAnalysis{}, varied, kNow).empty());
    varied.variance_coefficient = 0.8333;
    // The default fee analysis is not under pressure, so the single entry must come from the
    // variance check.
    auto recommendations = recommend_parameters(FeeAnalysis{}, varied, kNow);
    ASSERT_EQ(recommendations.size(), 1u);
    EXPECT_EQ(recommendations[0].parameter, "mining_interval");
    EXPECT_EQ(recommendations[0].recommended_value, 2.0);
    EXPECT_EQ(recommendations[0].confidence, 0.6);
    // The text shows two decimals, so 0.8333 appears as 0.83.
    EXPECT_EQ(recommendations[0].rationale,
              "Block time variance coefficient is 0.83 (very high). Reducing mining polling "
              "interval may improve block production consistency.");
}

}  // namespace
}  // namespace talyx::monitor
