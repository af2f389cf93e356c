/*
 * Pins the exact JSON text of a report, since key order, number format and nulls are part of what
 * readers receive. One test compares a complete report with a literal string, the other looks at
 * the data of a single alert. Fields left unset appear with their defaults, so a changed default
 * in the report types also breaks the comparison.
 */
#include <gtest/gtest.h>

#include <talyx/monitor/report_json.hpp>

namespace talyx::monitor {
namespace {

TEST(ReportJson, KeysInDeclarationOrderAndDataKeysInByteOrder) {
    MonitorReport report;
    report.cycle_id = 28'333'333;
    report.timestamp_ms = 1'700'000'000'123;
    report.health.overall = 63.7;
    // The values are positional: peers, block time stability, pool, chain progress.
    report.health.components = HealthComponents{37.5, 66.7, 75.0, 80.0};
    report.health.computed_at_ms = 1'700'000'000'123;
    MonitorAlert alert;
    alert.id = "0001700000000124";
    alert.severity = AlertSeverity::critical;
    alert.category = "network_health";
    alert.message = "m";
    alert.recommendation = "r";
    alert.timestamp_ms = 5;
    // Listed against byte order on purpose of the check: the map sorts block_time_stability ahead
    // of peer_connectivity.
    alert.data = {{"peer_connectivity", 12.5}, {"block_time_stability", 20.0}};
    report.alerts.push_back(alert);
    report.recommendations.push_back(
        ParameterRecommendation{"mining_interval", 1.0, 2.0, 0.6, "why", 6});
    report.fee_analysis.fee_pressure = MonitorSeverity::high;
    report.fee_analysis.predicted_rate = 10;
    report.fee_analysis.trend = "stable";
    // The inbound and outbound counts stay 0, which shows that the writer copies the fields and
    // does not reconcile them.
    report.network_analysis.peer_count = 3;
    // The largest 64-bit value must appear with all its digits, not as a rounded floating-point
    // number.
    report.network_analysis.chain_tip_age_secs = 18'446'744'073'709'551'615u;

    // Doubles keep a decimal point even when whole, as in 75.0, while counts have none. A new,
    // renamed or moved key must be mirrored in this string.
    EXPECT_EQ(
        to_json(report).dump(),
        R"({"cycle_id":28333333,"timestamp_ms":1700000000123,)"
        R"("health":{"overall":63.7,"components":{"peer_connectivity":37.5,)"
        R"("block_time_stability":66.7,"mempool_health":75.0,"chain_progress":80.0},)"
        R"("computed_at_ms":1700000000123,"adaptive_baselines":null},)"
        R"("alerts":[{"id":"0001700000000124","severity":"Critical","category":"network_health",)"
        R"("message":"m","recommendation":"r","timestamp_ms":5,)"
        R"("data":{"block_time_stability":20.0,"peer_connectivity":12.5}}],)"
        R"("recommendations":[{"parameter":"mining_interval","current_value":1.0,)"
        R"("recommended_value":2.0,"confidence":0.6,"rationale":"why","timestamp_ms":6}],)"
        R"("fee_analysis":{"median_fee_rate":1,"p75_fee_rate":1,"p90_fee_rate":1,)"
        R"("mempool_depth":0,"fee_pressure":"High","estimated_clear_time_blocks":1,)"
        R"("predicted_rate":10,"trend":"stable"},)"
        R"("block_time_analysis":{"avg_block_time_secs":30.0,"std_dev_secs":0.0,)"
        R"("target_secs":30.0,"current_difficulty":0,"estimated_hashrate":0.0,)"
        R"("next_expected_block_eta_secs":30.0,"variance_coefficient":0.0},)"
        R"("network_analysis":{"peer_count":3,"inbound_count":0,"outbound_count":0,)"
        R"("is_well_connected":false,"threat_level":"normal",)"
        R"("chain_tip_age_secs":18446744073709551615,"is_synced":false}})");
}

TEST(ReportJson, CountsInAlertDataStayIntegers) {
    MonitorAlert alert;
    // The explicit 64-bit type selects the integer alternative of the variant, so the output is
    // 1200 and not 1200.0.
    alert.data = {{"p75_fee", std::uint64_t{8}}, {"depth", std::uint64_t{1200}}};
    EXPECT_EQ(to_json(alert)["data"].dump(), R"({"depth":1200,"p75_fee":8})");
    // The severity was never set, so this also pins Info as the default of a new alert.
    EXPECT_EQ(to_json(alert)["severity"], "Info");
}

}  // namespace
}  // namespace talyx::monitor
