/*
 * Checks the status codes and JSON of the monitor routes against reports the test puts in a list.
 * The fixture owns that list behind a lock and hands the server the same pointer, so a report
 * appended while the server runs shows in the next answer. Small helpers build reports that are
 * bare except for what a test reads, and one report has every part filled for a comparison of the
 * whole text. A server given no list answers 404, but only after it has accepted the query.
 */
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "handlers/monitor.hpp"
#include "http_test_support.hpp"

namespace talyx::rpc {
namespace {

using monitor::AlertSeverity;
using monitor::MonitorAlert;
using monitor::MonitorReport;
using monitor::ParameterRecommendation;
using testing::HttpClient;
using testing::TestServer;

// Both bodies come with a 404: this one when the server was given no list, the next when the list
// exists but is still empty.
constexpr std::string_view kNoMonitor = R"({"error":"Monitor agent not active on this node"})";
constexpr std::string_view kNoReport = R"({"error":"No monitor reports available yet"})";

// Only the id is set; the tests that use these alerts read nothing else from them.
MonitorAlert alert_named(std::string id) {
    MonitorAlert alert;
    alert.id = std::move(id);
    return alert;
}

MonitorReport report_at(std::uint64_t cycle, std::vector<MonitorAlert> alerts = {},
                        std::vector<ParameterRecommendation> recommendations = {}) {
    MonitorReport report;
    report.cycle_id = cycle;
    report.alerts = std::move(alerts);
    report.recommendations = std::move(recommendations);
    return report;
}

// A report with every part filled, an unsigned value at its top and a float that the JSON
// writer puts in exponent form.
MonitorReport full_report() {
    MonitorReport report = report_at(29'000'000);
    report.timestamp_ms = 1'740'000'000'123;
    report.health.overall = 87.5;
    report.health.components = {100.0, 62.5, 95.0, 92.5};
    report.health.computed_at_ms = 1'740'000'000'100;
    // Designated initialisers have to follow the order in which the members are declared. The data
    // keys come back sorted, count before ratio, as the expected body shows.
    MonitorAlert alert{.id = "fee-spike-1",
                       .severity = AlertSeverity::critical,
                       .category = "fees",
                       .message = "Fees rose",
                       .recommendation = "Wait",
                       .timestamp_ms = 1'740'000'000'120,
                       .data = {{"ratio", 0.25}, {"count", std::uint64_t{3}}}};
    report.alerts = {alert};
    report.recommendations = {
        {"min_fee_rate", 1.0, 2.5, 0.8, "Pool is filling", 1'740'000'000'121}};
    // The values are positional. The largest 64-bit value lands in mempool_depth and has to come
    // out as 18446744073709551615, neither negative nor rounded to a float.
    report.fee_analysis = {
        5, 8, 13,      std::numeric_limits<std::uint64_t>::max(), monitor::MonitorSeverity::high,
        4, 6, "rising"};
    // 1e21 is written as 1e+21. JSON has no form for NaN, so the last value comes out as null.
    report.block_time_analysis = {31.5, 2.25, 30.0, 520159231, 1e21, 12.0, std::nan("")};
    report.network_analysis = {8, 3, 5, true, "normal", 42, true};
    return report;
}

// full_report() sets no adaptive_baselines, and the field is written as null instead of being left
// out. Whole floats keep their .0.
constexpr std::string_view kFullHealth =
    R"({"overall":87.5,"components":{"peer_connectivity":100.0,"block_time_stability":62.5,)"
    R"("mempool_health":95.0,"chain_progress":92.5},"computed_at_ms":1740000000100,)"
    R"("adaptive_baselines":null})";
constexpr std::string_view kFullRecommendations =
    R"([{"parameter":"min_fee_rate","current_value":1.0,"recommended_value":2.5,)"
    R"("confidence":0.8,"rationale":"Pool is filling","timestamp_ms":1740000000121}])";

class MonitorViews : public ::testing::Test {
  protected:
    // Takes a copy of the pointer, not of the reports, so the fixture can go on appending to the
    // list being served. A null pointer stands for a node without a monitor.
    TestServer serve(monitor::ReportList reports) {
        testing::ServerOptions options;
        handlers::add_monitor_handlers(options.handlers);
        options.services.monitor_reports = std::move(reports);
        return TestServer(std::move(options));
    }

    void append(MonitorReport report) {
        // try_write() does not wait for the lock, so append() belongs where no request is under
        // way. The newest report is at the back of the deque, while the routes list it first.
        reports_->try_write().value()->push_back(std::move(report));
    }

    monitor::ReportList reports_ =
        std::make_shared<runtime::async::RwLock<std::deque<MonitorReport>>>();
};

// Collects one field of each array element in order. dump() keeps the JSON form, so text arrives
// with its quotes, as "A1", and a number without, as 2; that is why the expected ids are raw
// strings.
std::vector<std::string> ids_of(const std::string& body, std::string_view key) {
    std::vector<std::string> ids;
    for (const auto& entry : nlohmann::json::parse(body)) {
        ids.push_back(entry[key].dump());
    }
    return ids;
}

TEST_F(MonitorViews, WithoutAReportListEveryRouteIs404AfterItsQueryIsRead) {
    auto server = serve(nullptr);
    HttpClient client(server.port());
    // The two limits given here are well formed, so they do not change the answer. Malformed ones
    // get a 400 instead, as the last test shows.
    for (const auto& path :
         {"/monitor/report", "/monitor/reports", "/monitor/health", "/monitor/alerts",
          "/monitor/recommendations", "/monitor/reports?limit=5", "/monitor/alerts?limit=0"}) {
        auto answer = client.request("GET", path);
        EXPECT_EQ(answer.status, 404u) << path;
        EXPECT_EQ(answer.content_type, "application/json") << path;
        EXPECT_EQ(answer.body, kNoMonitor) << path;
    }
}

TEST_F(MonitorViews, BeforeTheFirstReportTheListsAreEmpty) {
    auto server = serve(reports_);
    HttpClient client(server.port());
    // These three answer from the newest report and have nothing to show without one. The list
    // routes below answer 200 with an empty array instead.
    for (const auto& path : {"/monitor/report", "/monitor/health", "/monitor/recommendations"}) {
        auto answer = client.request("GET", path);
        EXPECT_EQ(answer.status, 404u) << path;
        EXPECT_EQ(answer.body, kNoReport) << path;
    }
    for (const auto& path : {"/monitor/reports", "/monitor/alerts", "/monitor/alerts?limit=500"}) {
        auto answer = client.request("GET", path);
        EXPECT_EQ(answer.status, 200u) << path;
        EXPECT_EQ(answer.body, "[]") << path;
    }
}

TEST_F(MonitorViews, TheNewestReportAndItsPartsAreWrittenInDeclarationOrder) {
    append(report_at(1, {alert_named("B1")}, {{"old", 1.0, 2.0, 0.5, "older", 1}}));
    append(report_at(2, {alert_named("A1"), alert_named("A2")}));
    auto server = serve(reports_);
    HttpClient client(server.port());
    // Only the newest report's recommendations count, even when it has none.
    EXPECT_EQ(client.request("GET", "/monitor/recommendations").body, "[]");
    // Alerts run from the newest report to the oldest but keep their own order within a report, so
    // A1 and A2 come before B1.
    EXPECT_EQ(ids_of(client.request("GET", "/monitor/alerts").body, "id"),
              (std::vector<std::string>{R"("A1")", R"("A2")", R"("B1")"}));
    // The limit counts alerts, not reports.
    EXPECT_EQ(ids_of(client.request("GET", "/monitor/alerts?limit=2").body, "id"),
              (std::vector<std::string>{R"("A1")", R"("A2")"}));
    EXPECT_EQ(ids_of(client.request("GET", "/monitor/reports").body, "cycle_id"),
              (std::vector<std::string>{"2", "1"}));

    // Appended while the server is running; the requests that follow must already see it.
    append(full_report());
    // fmt reads doubled braces as single ones. The two {} slots take the health and recommendation
    // texts, so the same constants check both the full report and the routes that serve those
    // parts alone.
    EXPECT_EQ(client.request("GET", "/monitor/report").body,
              fmt::format(
                  R"({{"cycle_id":29000000,"timestamp_ms":1740000000123,"health":{},)"
                  R"("alerts":[{{"id":"fee-spike-1","severity":"Critical","category":"fees",)"
                  R"("message":"Fees rose","recommendation":"Wait","timestamp_ms":1740000000120,)"
                  R"("data":{{"count":3,"ratio":0.25}}}}],"recommendations":{},)"
                  R"("fee_analysis":{{"median_fee_rate":5,"p75_fee_rate":8,"p90_fee_rate":13,)"
                  R"("mempool_depth":18446744073709551615,"fee_pressure":"High",)"
                  R"("estimated_clear_time_blocks":4,"predicted_rate":6,"trend":"rising"}},)"
                  R"("block_time_analysis":{{"avg_block_time_secs":31.5,"std_dev_secs":2.25,)"
                  R"("target_secs":30.0,"current_difficulty":520159231,"estimated_hashrate":1e+21,)"
                  R"("next_expected_block_eta_secs":12.0,"variance_coefficient":null}},)"
                  R"("network_analysis":{{"peer_count":8,"inbound_count":3,"outbound_count":5,)"
                  R"("is_well_connected":true,"threat_level":"normal","chain_tip_age_secs":42,)"
                  R"("is_synced":true}}}})",
                  kFullHealth, kFullRecommendations));
    EXPECT_EQ(client.request("GET", "/monitor/health").body, kFullHealth);
    EXPECT_EQ(client.request("GET", "/monitor/recommendations").body, kFullRecommendations);
    // The limit reaches across reports: one alert from the newest, then both of cycle 2, and B1 is
    // cut off.
    EXPECT_EQ(ids_of(client.request("GET", "/monitor/alerts?limit=3").body, "id"),
              (std::vector<std::string>{R"("fee-spike-1")", R"("A1")", R"("A2")"}));
}

TEST_F(MonitorViews, ListLimitsAreReadBeforeTheListIsAsked) {
    // 100 reports of six alerts each, cycles 1 to 100.
    for (std::uint64_t cycle = 1; cycle <= 100; ++cycle) {
        std::vector<MonitorAlert> alerts;
        for (int i = 0; i < 6; ++i) {
            alerts.push_back(alert_named(fmt::format("{}-{}", cycle, i)));
        }
        // That makes 600 alerts, enough to go past the 500 that the alerts route gives at most.
        append(report_at(cycle, std::move(alerts)));
    }
    struct Case {
        std::string path;
        unsigned status;
        std::size_t entries;
    };
    // Without a limit the routes give 10 reports or 50 alerts. Asking for 600 alerts yields 500,
    // while the reports run out at the 100 there are. Parameters the routes do not know, such as
    // offset or cycle, are ignored. A negative, non-numeric or repeated limit is refused, even
    // when both values are the same.
    const std::vector<Case> cases{
        {"/monitor/reports", 200, 10},
        {"/monitor/reports?limit=0", 200, 0},
        {"/monitor/reports?limit=5", 200, 5},
        {"/monitor/reports?limit=25", 200, 25},
        {"/monitor/reports?limit=100", 200, 100},
        {"/monitor/reports?limit=1000", 200, 100},
        {"/monitor/reports?limit=18446744073709551615", 200, 100},
        {"/monitor/reports?offset=3", 200, 10},
        {"/monitor/reports?limit=-1", 400, 0},
        {"/monitor/reports?limit=ten", 400, 0},
        {"/monitor/reports?limit=1&limit=1", 400, 0},
        {"/monitor/alerts", 200, 50},
        {"/monitor/alerts?limit=0", 200, 0},
        {"/monitor/alerts?limit=5", 200, 5},
        {"/monitor/alerts?limit=500", 200, 500},
        {"/monitor/alerts?limit=600", 200, 500},
        {"/monitor/alerts?limit=18446744073709551615", 200, 500},
        {"/monitor/alerts?cycle=2&limit=8", 200, 8},
        {"/monitor/alerts?limit=-1", 400, 0},
        {"/monitor/alerts?limit=ten", 400, 0},
        {"/monitor/alerts?limit=7&limit=8", 400, 0},
    };
    auto server = serve(reports_);
    // The same paths go to a server without a list. A bad query must give a 400 there too, which
    // shows that the query is read first.
    auto bare_server = serve(nullptr);
    // Each client keeps one connection for the whole loop, so a 400 must not close it, or the next
    // request would find no answer to read.
    HttpClient client(server.port());
    HttpClient bare(bare_server.port());
    for (const auto& [path, status, entries] : cases) {
        const auto answer = client.request("GET", path);
        const auto refused = bare.request("GET", path);
        EXPECT_EQ(answer.status, status) << path;
        // A refusal is plain text and not JSON, so the loop moves on before the parsing below. The
        // entries value of such a case is not used.
        if (status == 400) {
            EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8") << path;
            EXPECT_TRUE(answer.body.starts_with("Failed to deserialize query string: ")) << path;
            EXPECT_EQ(refused.status, 400u) << path;
            EXPECT_EQ(refused.body, answer.body) << path;
            continue;
        }
        EXPECT_EQ(nlohmann::json::parse(answer.body).size(), entries) << path;
        // With a query that can be read, the server without a list gets as far as its 404,
        // whatever the limit was.
        EXPECT_EQ(refused.body, kNoMonitor) << path;
    }
    EXPECT_EQ(ids_of(client.request("GET", "/monitor/reports?limit=3").body, "cycle_id"),
              (std::vector<std::string>{"100", "99", "98"}));
    // Six alerts come from cycle 100 and the remaining two are the first ones of cycle 99.
    EXPECT_EQ(ids_of(client.request("GET", "/monitor/alerts?limit=8").body, "id"),
              (std::vector<std::string>{R"("100-0")", R"("100-1")", R"("100-2")", R"("100-3")",
                                        R"("100-4")", R"("100-5")", R"("99-0")", R"("99-1")"}));
}

}  // namespace
}  // namespace talyx::rpc
