#pragma once

// The records of one monitor cycle. Their JSON forms (report_json.hpp) are what the HTTP views
// serve.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace talyx::monitor {

// How full the pool is; the type of fee_pressure only.
enum class MonitorSeverity : std::uint8_t { low, medium, high, critical };
enum class AlertSeverity : std::uint8_t { info, warning, critical };

// "Low", "Medium", "High", "Critical".
std::string_view severity_name(MonitorSeverity severity);
// "Info", "Warning", "Critical".
std::string_view severity_name(AlertSeverity severity);

struct FeeAnalysis {
    // Percentiles of the pool's fee rates; 1 each for an empty pool.
    std::uint64_t median_fee_rate = 1;
    std::uint64_t p75_fee_rate = 1;
    std::uint64_t p90_fee_rate = 1;
    std::uint64_t mempool_depth = 0;
    MonitorSeverity fee_pressure = MonitorSeverity::low;
    std::uint32_t estimated_clear_time_blocks = 1;
    // Filled by the agent from its predictor.
    std::uint64_t predicted_rate = 0;
    std::string trend;
    bool operator==(const FeeAnalysis&) const = default;
};

struct BlockTimeAnalysis {
    double avg_block_time_secs = 30.0;
    double std_dev_secs = 0.0;
    double target_secs = 30.0;
    std::uint32_t current_difficulty = 0;
    double estimated_hashrate = 0.0;
    double next_expected_block_eta_secs = 30.0;
    double variance_coefficient = 0.0;
    bool operator==(const BlockTimeAnalysis&) const = default;
};

struct NetworkAnalysis {
    // Ready peers, and those by the side that opened the connection.
    std::uint32_t peer_count = 0;
    std::uint32_t inbound_count = 0;
    std::uint32_t outbound_count = 0;
    bool is_well_connected = false;
    std::string threat_level = "normal";
    // The largest value when the tip cannot be read.
    std::uint64_t chain_tip_age_secs = 0;
    bool is_synced = false;
    bool operator==(const NetworkAnalysis&) const = default;
};

// Each 0 to 100, one decimal place.
struct HealthComponents {
    double peer_connectivity = 0.0;
    double block_time_stability = 0.0;
    double mempool_health = 0.0;
    double chain_progress = 0.0;
    bool operator==(const HealthComponents&) const = default;
};

// Its JSON form carries "adaptive_baselines": null besides these.
struct HealthScore {
    double overall = 0.0;
    HealthComponents components;
    std::uint64_t computed_at_ms = 0;
    bool operator==(const HealthScore&) const = default;
};

// A measured value of an alert: counts are integers, times and scores numbers.
using AlertValue = std::variant<std::uint64_t, double>;

struct MonitorAlert {
    std::string id;
    AlertSeverity severity = AlertSeverity::info;
    std::string category;
    std::string message;
    std::string recommendation;
    std::uint64_t timestamp_ms = 0;
    // Ordered by key bytes, as the JSON form shows them.
    std::map<std::string, AlertValue> data;
    bool operator==(const MonitorAlert&) const = default;
};

struct ParameterRecommendation {
    std::string parameter;
    double current_value = 0.0;
    double recommended_value = 0.0;
    double confidence = 0.0;
    std::string rationale;
    std::uint64_t timestamp_ms = 0;
    bool operator==(const ParameterRecommendation&) const = default;
};

struct MonitorReport {
    // The UNIX minute of the cycle; consecutive reports can share it.
    std::uint64_t cycle_id = 0;
    std::uint64_t timestamp_ms = 0;
    HealthScore health;
    std::vector<MonitorAlert> alerts;
    std::vector<ParameterRecommendation> recommendations;
    FeeAnalysis fee_analysis;
    BlockTimeAnalysis block_time_analysis;
    NetworkAnalysis network_analysis;
    bool operator==(const MonitorReport&) const = default;
};

}  // namespace talyx::monitor
