/*
 * Turns alerts and the guard's status into JSON objects whose keys keep the order written here.
 * The status form calls the alert form for each recent alert, so an alert looks the same alone and
 * inside a status.
 */
#include <talyx/guard/guard_json.hpp>

namespace talyx::guard {

nlohmann::ordered_json to_json(const GuardAlert& alert) {
    // The library makes an object of this list because each element is a pair that starts with a
    // string. A NaN or infinite score would be dumped as null.
    return {
        {"id", alert.id},
        {"code", alert.code},
        {"kind", variant_name(alert.kind)},
        {"severity", variant_name(alert.severity)},
        {"threat_level", variant_name(alert.threat_level)},
        {"timestamp_unix", alert.timestamp_unix},
        {"block_height", alert.block_height},
        {"anomaly_score", alert.anomaly_score},
        {"description", alert.description},
        {"details", alert.details},
        {"signature", alert.signature.bytes},
        {"signer_pubkey", alert.signer_pubkey.bytes},
        {"signer_address", alert.signer_address},
    };
}

nlohmann::ordered_json to_json(const GuardStatus& status) {
    // Created as an array up front, so a status without alerts shows [] and not null.
    auto alerts = nlohmann::ordered_json::array();
    // Keeps the order of the status, newest first.
    for (const auto& alert : status.recent_alerts) {
        alerts.push_back(to_json(alert));
    }
    return {
        {"active", status.active},
        {"threat_level", variant_name(status.threat_level)},
        {"threat_color", status.threat_color},
        {"threat_emoji", status.threat_emoji},
        {"blocks_analyzed", status.blocks_analyzed},
        {"threats_detected", status.threats_detected},
        {"cognitive_fingerprint_address", status.cognitive_fingerprint_address},
        {"cognitive_fingerprint_pubkey_hex", status.cognitive_fingerprint_pubkey_hex},
        {"recent_alerts", std::move(alerts)},
        {"baseline_block_interval_mean", status.baseline_block_interval_mean},
        {"baseline_block_interval_std", status.baseline_block_interval_std},
        {"baseline_trained", status.baseline_trained},
        {"peer_trusted_count", status.peer_trusted_count},
        {"peer_banned_count", status.peer_banned_count},
    };
}

}  // namespace talyx::guard
