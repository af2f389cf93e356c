#pragma once

// The JSON forms of the monitor's records: keys in declaration order, an alert's data keys in
// byte order.

#include <nlohmann/json.hpp>

#include <talyx/monitor/report.hpp>

namespace talyx::monitor {

nlohmann::ordered_json to_json(const FeeAnalysis& fees);
nlohmann::ordered_json to_json(const BlockTimeAnalysis& block_times);
nlohmann::ordered_json to_json(const NetworkAnalysis& network);
nlohmann::ordered_json to_json(const HealthScore& health);
nlohmann::ordered_json to_json(const MonitorAlert& alert);
nlohmann::ordered_json to_json(const ParameterRecommendation& recommendation);
nlohmann::ordered_json to_json(const MonitorReport& report);

}  // namespace talyx::monitor
