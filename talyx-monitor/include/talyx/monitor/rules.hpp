#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <talyx/monitor/report.hpp>

namespace talyx::monitor {

// The alert time XOR the rule number, in decimal, zero-padded to at least 16 digits.
std::string alert_id(std::uint64_t time_ms, std::uint64_t rule);

// The seven alert rules in their order: peers (1 or 2), pool pressure (3 or 4), block-time
// deviation (5), tip age (6), overall health (7). Each alert is stamped `now_ms`.
std::vector<MonitorAlert> detect_alerts(const FeeAnalysis& fees,
                                        const BlockTimeAnalysis& block_times,
                                        const NetworkAnalysis& network, const HealthScore& health,
                                        std::uint64_t now_ms);

// Raise min_fee_rate under high pool pressure; poll for blocks less often when block times vary
// wildly.
std::vector<ParameterRecommendation> recommend_parameters(const FeeAnalysis& fees,
                                                          const BlockTimeAnalysis& block_times,
                                                          std::uint64_t now_ms);

}  // namespace talyx::monitor
