/*
 * Judges one block against learned baselines and returns a scored finding for each rule it breaks.
 * The check method runs the four rules in a fixed order, and each appends to the same list, so one
 * block can yield several findings. Only the interval rule keeps state, the run of rapid blocks;
 * the others depend on their arguments alone. The baselines are read here and never updated, so
 * the caller must prepare them first.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include <talyx/guard/block_detector.hpp>
#include <talyx/runtime/saturating.hpp>

namespace talyx::guard {

namespace {

constexpr double kRapidFraction = 0.12;
constexpr double kStallFactor = 10.0;
constexpr std::int64_t kLongestForwardJump = 7200;
constexpr double kBackwardsScore = 10.0;
constexpr double kForwardJumpBaseScore = 5.0;
constexpr double kDifficultyChangeLimit = 35.0;
constexpr double kDifficultyZLimit = 4.0;
constexpr double kTxZLimit = 6.0;

void check_timestamp(const BlockObservation& observation, std::vector<BlockFinding>& findings) {
    if (!observation.prev_timestamp) {
        return;
    }
    // Widened to 64 bits signed, since the unsigned difference would wrap: 100 after 160 must give
    // -60.
    const std::int64_t delta = std::int64_t{observation.timestamp} - *observation.prev_timestamp;
    if (delta < 0) {
        findings.push_back(
            {fmt::format("Timestamp went BACKWARDS by {}s (height {})", -delta, observation.height),
             kBackwardsScore, AnomalyKind::timestamp_manipulation});
    } else if (delta > kLongestForwardJump) {
        const double hours = static_cast<double>(delta) / 3600.0;
        // The score grows with the jump: three hours score 3 + 5 = 8.
        findings.push_back({fmt::format("Timestamp jumped forward {:.1f}h at height {}", hours,
                                        observation.height),
                            hours + kForwardJumpBaseScore, AnomalyKind::timestamp_manipulation});
    }
}

void check_difficulty(const BlockObservation& observation, const EwmaBaseline& before,
                      std::vector<BlockFinding>& findings) {
    // A previous target of 0 would mean dividing by zero. Unlike the transaction rule, this one
    // asks for spread but no minimum number of samples.
    if (!observation.prev_difficulty_target || *observation.prev_difficulty_target == 0 ||
        !before.has_spread()) {
        return;
    }
    const double change = difficulty_change_percent(*observation.prev_difficulty_target,
                                                    observation.difficulty_target);
    const double z = before.z_score(change);
    // Both limits must be passed: a 40% change stays silent where such swings are usual and z is
    // only 3.
    if (change > kDifficultyChangeLimit && z > kDifficultyZLimit) {
        findings.push_back({fmt::format("Difficulty changed {:.1f}% at height {} (anomaly score "
                                        "{:.1f})",
                                        change, observation.height, z),
                            z, AnomalyKind::difficulty_drop_anomaly});
    }
}

void check_tx_count(const BlockObservation& observation, const EwmaBaseline& before,
                    std::vector<BlockFinding>& findings) {
    // The spread test also keeps z_score from dividing by a deviation near zero.
    if (before.count() < kLearningSamples || !before.has_spread()) {
        return;
    }
    const auto tx_count = static_cast<double>(observation.tx_count);
    const double z = before.z_score(tx_count);
    if (z > kTxZLimit) {
        findings.push_back({fmt::format("{} txs in block (baseline {:.1f}±{:.1f}, score {:.1f})",
                                        observation.tx_count, before.mean(), before.std_dev(), z),
                            z, AnomalyKind::transaction_anomaly_spike});
    }
}

}  // namespace

double difficulty_change_percent(std::uint32_t previous, std::uint32_t current) {
    const double before = previous;
    // A target going from 200 to 150 gives 25, and so does one going from 200 to 250.
    return std::abs(static_cast<double>(current) - before) / before * 100.0;
}

void BlockDetector::check_interval(const BlockObservation& observation,
                                   const EwmaBaseline& interval,
                                   std::vector<BlockFinding>& findings) {
    // Returning here leaves the run of rapid blocks as it was, neither extended nor reset.
    if (!observation.interval_secs || interval.mean() <= 0.0 ||
        interval.count() < kLearningSamples) {
        return;
    }
    const double x = *observation.interval_secs;
    const double mean = interval.mean();
    // With a mean of 60 s, a block is rapid below 7.2 s.
    if (x < kRapidFraction * mean) {
        ++consecutive_rapid_;
        // The floor of 0.1 s keeps an interval of 0 from dividing by zero: with a mean of 60 the
        // ratio is then 600.
        const double ratio = mean / std::max(x, 0.1);
        // A 3 s interval against a mean of 60 has ratio 20 and scores 0.5 + 3 * ln 20, about 9.5,
        // as the first of a run; each further one in a row adds 0.5.
        findings.push_back(
            {fmt::format("Block interval {:.1f}s vs baseline {:.1f}s ({}x faster, {} consecutive)",
                         x, mean, runtime::saturating_from_float<std::uint32_t>(ratio),
                         consecutive_rapid_),
             0.5 * consecutive_rapid_ + 3.0 * std::log(ratio),
             AnomalyKind::rapid_block_production});
    } else {
        consecutive_rapid_ = 0;
    }
    // Cannot fire together with the rapid rule, since the mean is positive here. A mean of 60 s
    // makes it fire above 600 s.
    if (x > kStallFactor * mean) {
        // A mean below one second counts as one, which keeps the ratio from growing huge.
        const double ratio = x / std::max(mean, 1.0);
        findings.push_back(
            {fmt::format("No block for {:.0f}s (baseline {:.0f}s, {:.0f}x stall)", x, mean, ratio),
             ratio, AnomalyKind::network_stall});
    }
}

std::vector<BlockFinding> BlockDetector::check(const BlockObservation& observation,
                                               const BlockBaselines& baselines) {
    std::vector<BlockFinding> findings;
    check_interval(observation, baselines.interval, findings);
    check_timestamp(observation, findings);
    check_difficulty(observation, baselines.difficulty_change_before, findings);
    check_tx_count(observation, baselines.tx_count_before, findings);
    return findings;
}

}  // namespace talyx::guard
