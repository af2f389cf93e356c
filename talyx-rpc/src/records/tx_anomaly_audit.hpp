#pragma once

#include <nlohmann/json.hpp>

#include <talyx/node/tx_anomaly.hpp>

namespace talyx::rpc::records {

// The detector's audit: "alerts" (reports newest first: timestamp, txid, code, description,
// severity in lower case, score) and "stats" (total_analysed, total_alerts,
// active_addresses_60s, max_score_60s, avg_score_last_100), each in that order.
nlohmann::ordered_json tx_anomaly_audit(const node::TxAnomalyAudit& audit);

}  // namespace talyx::rpc::records
