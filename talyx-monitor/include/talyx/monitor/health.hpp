#pragma once

#include <cstdint>

#include <talyx/monitor/report.hpp>

namespace talyx::monitor {

// The nearest tenth, halves away from zero.
double one_decimal(double value);

// Weighted 0.25 peers, 0.35 block-time stability, 0.2 pool, 0.2 chain progress; `overall` is
// rounded from the exact components.
HealthScore health_score(const BlockTimeAnalysis& block_times, const FeeAnalysis& fees,
                         const NetworkAnalysis& network, std::uint64_t cycle_ms);

}  // namespace talyx::monitor
