/*
 * Judges finished analyses against fixed thresholds and returns alerts and parameter
 * recommendations. Alerts come from seven numbered rules tested in ascending order; each hit goes
 * through one builder that stamps it with the time and an id made from time and rule number. Rules
 * 1 and 2 exclude each other, as do 3 and 4, so one call gives at most five alerts. The caller
 * passes the time in and nothing is kept between calls, so equal inputs give equal results.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include <talyx/monitor/rules.hpp>

namespace talyx::monitor {

namespace {

// Id and timestamp come from the same now_ms, which keeps them consistent. The strings and the map
// are taken by value and moved into the alert. The initialisers are positional and must follow the
// field order of MonitorAlert.
MonitorAlert alert(std::uint64_t rule, std::uint64_t now_ms, AlertSeverity severity,
                   std::string category, std::string message, std::string recommendation,
                   std::map<std::string, AlertValue> data) {
    return MonitorAlert{
        alert_id(now_ms, rule),    severity, std::move(category), std::move(message),
        std::move(recommendation), now_ms,   std::move(data)};
}

bool under_pressure(MonitorSeverity pressure) {
    return pressure == MonitorSeverity::high || pressure == MonitorSeverity::critical;
}

}  // namespace

// The rule number is mixed into the low bits of the time by XOR: 1700000000123 with rule 7 gives
// 0001700000000124. Rules raised in one call share the time but differ in number, so their ids
// differ. Sixteen is a minimum width, and longer numbers keep all their digits.
std::string alert_id(std::uint64_t time_ms, std::uint64_t rule) {
    return fmt::format("{:016}", time_ms ^ rule);
}

std::vector<MonitorAlert> detect_alerts(const FeeAnalysis& fees,
                                        const BlockTimeAnalysis& block_times,
                                        const NetworkAnalysis& network, const HealthScore& health,
                                        std::uint64_t now_ms) {
    std::vector<MonitorAlert> alerts;
    const std::uint64_t peers = network.peer_count;
    // Counts 0 to 2 are critical and 3 to 5 a warning; from 6 on neither rule fires. The else
    // keeps a very low count from raising both.
    if (peers <= 2) {
        alerts.push_back(alert(
            1, now_ms, AlertSeverity::critical, "network_health",
            fmt::format("Very low peer count: {} (minimum recommended: 4)", peers),
            "Check network connectivity and seed node availability. Consider adding --peer flags.",
            {{"peer_count", peers}}));
    } else if (peers <= 5) {
        alerts.push_back(alert(2, now_ms, AlertSeverity::warning, "network_health",
                               fmt::format("Low peer count: {} peers connected", peers),
                               "Consider adding more peer connections for better network coverage.",
                               {{"peer_count", peers}}));
    }

    // Low and medium pressure match neither branch and raise nothing. The advised rate is one
    // above the 75th percentile, so a percentile of 7 reads as 8+.
    if (fees.fee_pressure == MonitorSeverity::critical) {
        alerts.push_back(alert(
            3, now_ms, AlertSeverity::critical, "fee_market",
            fmt::format("Mempool critically full: {} transactions backlogged", fees.mempool_depth),
            fmt::format("Raise min_fee_rate to {}+ sat/byte to shed low-fee transactions.",
                        fees.p75_fee_rate + 1),
            {{"depth", fees.mempool_depth}, {"p75_fee", fees.p75_fee_rate}}));
    } else if (fees.fee_pressure == MonitorSeverity::high) {
        alerts.push_back(
            alert(4, now_ms, AlertSeverity::warning, "fee_market",
                  fmt::format("High mempool pressure: {} transactions queued", fees.mempool_depth),
                  "Monitor fee rates. Users should use medium or higher fee priority.",
                  {{"depth", fees.mempool_depth}, {"median_fee", fees.median_fee_rate}}));
    }

    const double average = block_times.avg_block_time_secs;
    const double deviation = std::abs(average - 30.0);
    // Both comparisons are strict: averages from 15 to 45 seconds are silent, 60 is still info and
    // 61 is a warning. An average of 0 deviates by exactly 30, so blocks that come too fast stay
    // at info.
    if (deviation > 15.0) {
        alerts.push_back(alert(
            5, now_ms, deviation > 30.0 ? AlertSeverity::warning : AlertSeverity::info,
            "block_time", fmt::format("Block time deviation: avg {:.1f}s (target: 30s)", average),
            average > 45.0
                ? "Network may have lost hashrate. Difficulty will adjust down in next window."
                : "Hashrate increase detected. Difficulty will adjust up in next window.",
            {{"avg_block_time", average},
             {"std_dev", block_times.std_dev_secs},
             {"target", 30.0}}));
    }

    const std::uint64_t age = network.chain_tip_age_secs;
    // Exactly 180 seconds is still quiet. The minutes in the message are cut off, not rounded: 239
    // seconds reads as 3m.
    if (age > 180) {
        alerts.push_back(
            alert(6, now_ms, AlertSeverity::warning, "block_time",
                  fmt::format("No new block in {}s (last block: {}m ago)", age, age / 60),
                  "Check peer connectivity and mining status. Chain may be "
                  "experiencing a long natural gap or connectivity issue.",
                  {{"chain_tip_age_secs", age}}));
    }

    // A score of exactly 50 does not fire. The data carries the four part scores, so a reader can
    // see which of them pulled the total down.
    if (health.overall < 50.0) {
        const auto& parts = health.components;
        alerts.push_back(alert(
            7, now_ms, AlertSeverity::critical, "network_health",
            fmt::format("Network health score critical: {:.1f}/100", health.overall),
            "Immediate investigation required. Check peers, chain progress, and mempool status.",
            {{"block_time_stability", parts.block_time_stability},
             {"chain_progress", parts.chain_progress},
             {"mempool_health", parts.mempool_health},
             {"peer_connectivity", parts.peer_connectivity}}));
    }
    return alerts;
}

std::vector<ParameterRecommendation> recommend_parameters(const FeeAnalysis& fees,
                                                          const BlockTimeAnalysis& block_times,
                                                          std::uint64_t now_ms) {
    std::vector<ParameterRecommendation> recommendations;
    // Medium pressure recommends nothing. Under high or critical pressure the rate is the 75th
    // percentile but at least 2, so 0 and 1 both become 2 while 7 stays 7.
    if (under_pressure(fees.fee_pressure)) {
        const std::uint64_t rate = std::max<std::uint64_t>(fees.p75_fee_rate, 2);
        recommendations.push_back(ParameterRecommendation{
            "min_fee_rate", 1.0, static_cast<double>(rate), 0.85,
            fmt::format("Mempool is under high pressure ({} txs queued). Raising minimum fee rate "
                        "to {} sat/byte would shed low-priority transactions.",
                        fees.mempool_depth, rate),
            now_ms});
    }
    // Independent of the fee check, so one call can return both recommendations, the fee rate
    // first. A coefficient of exactly 0.8 does not count.
    if (block_times.variance_coefficient > 0.8) {
        recommendations.push_back(ParameterRecommendation{
            "mining_interval", 1.0, 2.0, 0.6,
            fmt::format("Block time variance coefficient is {:.2f} (very high). Reducing mining "
                        "polling interval may improve block production consistency.",
                        block_times.variance_coefficient),
            now_ms});
    }
    return recommendations;
}

}  // namespace talyx::monitor
