/*
 * Scores the node's state from 0 to 100. Each of the four components is worked out on that scale
 * first, then weighted into the overall score, and rounding comes last.
 */
#include <algorithm>
#include <cmath>

#include <talyx/monitor/health.hpp>

namespace talyx::monitor {

namespace {

double mempool_points(MonitorSeverity pressure) {
    switch (pressure) {
        case MonitorSeverity::low:
            return 100.0;
        case MonitorSeverity::medium:
            return 75.0;
        case MonitorSeverity::high:
            return 40.0;
        case MonitorSeverity::critical:
            return 10.0;
    }
    return 10.0;
}

// Each bound falls in the lower band: 60 seconds scores 80, and 300 scores 10, as does an
// unreadable tip's huge age.
double chain_points(std::uint64_t tip_age_secs) {
    if (tip_age_secs < 60) {
        return 100.0;
    }
    if (tip_age_secs < 120) {
        return 80.0;
    }
    if (tip_age_secs < 300) {
        return 50.0;
    }
    return 10.0;
}

}  // namespace

double one_decimal(double value) {
    return std::round(value * 10.0) / 10.0;
}

HealthScore health_score(const BlockTimeAnalysis& block_times, const FeeAnalysis& fees,
                         const NetworkAnalysis& network, std::uint64_t cycle_ms) {
    // Too fast counts like too slow: means of 15 and 45 seconds both score 50. From 60 up the cap
    // holds the score at 0.
    const double deviation = std::abs(block_times.avg_block_time_secs - 30.0) / 30.0;
    const double stability = (1.0 - std::min(deviation, 1.0)) * 100.0;
    // Eight peers reach the full 100; more add nothing.
    const double peers = std::min(static_cast<double>(network.peer_count) * 0.125, 1.0) * 100.0;
    const double mempool = mempool_points(fees.fee_pressure);
    const double chain = chain_points(network.chain_tip_age_secs);

    HealthScore score;
    score.overall = one_decimal(0.25 * peers + 0.35 * stability + 0.2 * mempool + 0.2 * chain);
    score.components = HealthComponents{one_decimal(peers), one_decimal(stability),
                                        one_decimal(mempool), one_decimal(chain)};
    score.computed_at_ms = cycle_ms;
    return score;
}

}  // namespace talyx::monitor
