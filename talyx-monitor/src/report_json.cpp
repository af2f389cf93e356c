/*
 * Builds the JSON form of a monitor report. The overload for the whole report calls the overloads
 * for its parts, and array_of applies them to the lists of alerts and recommendations. The ordered
 * JSON type keeps keys in the order they were assigned, so the order of the assignments is the
 * order in the output, and moving a line changes the text that readers and the tests see.
 */
#include <talyx/monitor/report_json.hpp>

namespace talyx::monitor {

namespace {

using Json = nlohmann::ordered_json;

// The call to to_json depends on the template parameter, so the overload is picked by record type
// when the template is instantiated.
template <typename Record>
Json array_of(const std::vector<Record>& records) {
    // Starting from an explicit array makes an empty list come out as [] and not as null, which is
    // what a default-constructed value would give.
    Json array = Json::array();
    for (const auto& record : records) {
        array.push_back(to_json(record));
    }
    return array;
}

}  // namespace

Json to_json(const FeeAnalysis& fees) {
    Json json;
    json["median_fee_rate"] = fees.median_fee_rate;
    json["p75_fee_rate"] = fees.p75_fee_rate;
    json["p90_fee_rate"] = fees.p90_fee_rate;
    json["mempool_depth"] = fees.mempool_depth;
    // Written as a word such as High, not as the number of the enumerator.
    json["fee_pressure"] = severity_name(fees.fee_pressure);
    json["estimated_clear_time_blocks"] = fees.estimated_clear_time_blocks;
    json["predicted_rate"] = fees.predicted_rate;
    json["trend"] = fees.trend;
    return json;
}

Json to_json(const BlockTimeAnalysis& block_times) {
    Json json;
    json["avg_block_time_secs"] = block_times.avg_block_time_secs;
    json["std_dev_secs"] = block_times.std_dev_secs;
    json["target_secs"] = block_times.target_secs;
    json["current_difficulty"] = block_times.current_difficulty;
    json["estimated_hashrate"] = block_times.estimated_hashrate;
    json["next_expected_block_eta_secs"] = block_times.next_expected_block_eta_secs;
    json["variance_coefficient"] = block_times.variance_coefficient;
    return json;
}

Json to_json(const NetworkAnalysis& network) {
    Json json;
    json["peer_count"] = network.peer_count;
    json["inbound_count"] = network.inbound_count;
    json["outbound_count"] = network.outbound_count;
    json["is_well_connected"] = network.is_well_connected;
    json["threat_level"] = network.threat_level;
    // Stays an unsigned 64-bit integer, so even the largest value, 18446744073709551615, is
    // written with all its digits.
    json["chain_tip_age_secs"] = network.chain_tip_age_secs;
    json["is_synced"] = network.is_synced;
    return json;
}

Json to_json(const HealthScore& health) {
    // The four part scores are gathered in an object of their own and moved in after the overall
    // score, which puts them second in the output.
    Json components;
    components["peer_connectivity"] = health.components.peer_connectivity;
    components["block_time_stability"] = health.components.block_time_stability;
    components["mempool_health"] = health.components.mempool_health;
    components["chain_progress"] = health.components.chain_progress;
    Json json;
    json["overall"] = health.overall;
    json["components"] = std::move(components);
    json["computed_at_ms"] = health.computed_at_ms;
    // The key is written with a null value so that the object has the same set of keys in each
    // report.
    json["adaptive_baselines"] = nullptr;
    return json;
}

// The alert's data becomes a nested object. It starts as an explicit empty object, so an alert
// without data yields {} and not null.
Json to_json(const MonitorAlert& alert) {
    // The map is already in key byte order.
    Json data = Json::object();
    for (const auto& [key, value] : alert.data) {
        // The visitor takes the number in the type that the variant holds, so a count of 8 is
        // written as 8 and a score of 20 as 20.0.
        std::visit([&](auto number) { data[key] = number; }, value);
    }
    Json json;
    json["id"] = alert.id;
    json["severity"] = severity_name(alert.severity);
    json["category"] = alert.category;
    json["message"] = alert.message;
    json["recommendation"] = alert.recommendation;
    json["timestamp_ms"] = alert.timestamp_ms;
    json["data"] = std::move(data);
    return json;
}

Json to_json(const ParameterRecommendation& recommendation) {
    Json json;
    json["parameter"] = recommendation.parameter;
    json["current_value"] = recommendation.current_value;
    json["recommended_value"] = recommendation.recommended_value;
    json["confidence"] = recommendation.confidence;
    json["rationale"] = recommendation.rationale;
    json["timestamp_ms"] = recommendation.timestamp_ms;
    return json;
}

// The nested overloads return finished values that are moved into place. A new section needs its
// own overload and a line here at the position where its key should appear.
Json to_json(const MonitorReport& report) {
    Json json;
    json["cycle_id"] = report.cycle_id;
    json["timestamp_ms"] = report.timestamp_ms;
    json["health"] = to_json(report.health);
    json["alerts"] = array_of(report.alerts);
    json["recommendations"] = array_of(report.recommendations);
    json["fee_analysis"] = to_json(report.fee_analysis);
    json["block_time_analysis"] = to_json(report.block_time_analysis);
    json["network_analysis"] = to_json(report.network_analysis);
    return json;
}

}  // namespace talyx::monitor
