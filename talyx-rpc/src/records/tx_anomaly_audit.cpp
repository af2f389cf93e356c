/*
 * Converts the anomaly detector's audit into JSON, one row for each report plus an object of
 * totals. Rows keep the order in which the audit holds its reports and keys the order of
 * assignment; nothing is sorted here, so newest first depends on the audit.
 */
#include "records/tx_anomaly_audit.hpp"

#include <string_view>

namespace talyx::rpc::records {

namespace {

using nlohmann::ordered_json;

std::string_view lower_case_name(node::TxAnomalySeverity severity) {
    switch (severity) {
        case node::TxAnomalySeverity::low:
            return "low";
        case node::TxAnomalySeverity::medium:
            return "medium";
        case node::TxAnomalySeverity::high:
            return "high";
    }
    // Reached only by a value outside the three enumerators, which is then reported as "low".
    return "low";
}

ordered_json report_json(const node::TxAnomalyReport& report) {
    ordered_json json;
    json["timestamp"] = report.timestamp;
    json["txid"] = report.txid;
    json["code"] = report.code;
    json["description"] = report.description;
    json["severity"] = lower_case_name(report.severity);
    json["score"] = report.score;
    return json;
}

ordered_json stats_json(const node::TxAnomalyStats& stats) {
    ordered_json json;
    json["total_analysed"] = stats.total_analysed;
    json["total_alerts"] = stats.total_alerts;
    json["active_addresses_60s"] = stats.active_addresses_60s;
    json["max_score_60s"] = stats.max_score_60s;
    json["avg_score_last_100"] = stats.avg_score_last_100;
    return json;
}

}  // namespace

ordered_json tx_anomaly_audit(const node::TxAnomalyAudit& audit) {
    // An audit without reports gives [] this way; a default-constructed value would print as null.
    auto alerts = ordered_json::array();
    for (const auto& report : audit.alerts) {
        alerts.push_back(report_json(report));
    }
    ordered_json json;
    // Moved so that the rows are not copied; alerts must not be read after this.
    json["alerts"] = std::move(alerts);
    json["stats"] = stats_json(audit.stats);
    return json;
}

}  // namespace talyx::rpc::records
