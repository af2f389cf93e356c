// The block rules on their own, each edge case as one row.

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/guard/block_detector.hpp>

namespace talyx::guard {
namespace {

constexpr std::uint32_t kPrevTime = 1'700'000'000;

// An interval baseline that held a mean of 30 s over 30 samples, then took this block's
// interval, as the guard folds it in before the rules run.
EwmaBaseline learned_interval(std::optional<double> interval) {
    // Thirty equal samples leave the mean at exactly 30, so one more sample x moves it to 30 +
    // 0.08 * (x - 30). The expected numbers in the table follow from this.
    EwmaBaseline baseline(0.08);
    for (int i = 0; i < 30; ++i) {
        baseline.update(30.0);
    }
    if (interval) {
        baseline.update(*interval);
    }
    return baseline;
}

BlockObservation first_block() {
    BlockObservation observation;
    observation.timestamp = kPrevTime;
    observation.tx_count = 1;
    return observation;
}

// Target and transaction count stay ordinary, so only the time rules can fire. A negative step
// gives an interval of 0, the same clamp that observe_block applies.
BlockObservation after_previous(std::int64_t seconds_later) {
    BlockObservation observation;
    observation.prev_timestamp = kPrevTime;
    observation.prev_difficulty_target = 1000;
    observation.timestamp = static_cast<std::uint32_t>(kPrevTime + seconds_later);
    observation.interval_secs = static_cast<double>(std::max<std::int64_t>(seconds_later, 0));
    observation.difficulty_target = 1000;
    observation.height = 1234;
    observation.tx_count = 1;
    return observation;
}

// The details and the score are compared for the first finding only, and only if there is one; the
// kinds are always compared in full.
struct Case {
    const char* name;
    BlockObservation observation;
    bool learned;  // whether the interval baseline holds 30 samples
    std::vector<AnomalyKind> kinds;
    std::string first_details;
    double first_score;
};

TEST(BlockDetector, EdgeCases) {
    const EwmaBaseline untrained(0.05);
    // The rows sit on both sides of each limit. A 3 s block moves the mean to 30 - 0.08 * 27 =
    // 27.84, a ratio of 9.28 that prints as 9x. An interval of 1380 s moves it to 138, a ratio of
    // exactly 10, which is not yet a stall; 1381 s gives 1381 / 138.08, just above 10. The forward
    // jump likewise starts above 7200 s, not at it.
    const std::vector<Case> cases = {
        {"first block", first_block(), false, {}, "", 0.0},
        {"equal timestamps", after_previous(0), false, {}, "", 0.0},
        {"earlier timestamp",
         after_previous(-5),
         false,
         {AnomalyKind::timestamp_manipulation},
         "Timestamp went BACKWARDS by 5s (height 1234)",
         10.0},
        {"jump of 7200 s", after_previous(7200), false, {}, "", 0.0},
        {"jump of 7201 s",
         after_previous(7201),
         false,
         {AnomalyKind::timestamp_manipulation},
         "Timestamp jumped forward 2.0h at height 1234",
         7201.0 / 3600.0 + 5.0},
        {"rapid block",
         after_previous(3),
         true,
         {AnomalyKind::rapid_block_production},
         "Block interval 3.0s vs baseline 27.8s (9x faster, 1 consecutive)",
         0.5 + 3.0 * std::log(27.84 / 3.0)},
        {"interval of 1380 s", after_previous(1380), true, {}, "", 0.0},
        {"interval of 1381 s",
         after_previous(1381),
         true,
         {AnomalyKind::network_stall},
         "No block for 1381s (baseline 138s, 10x stall)",
         1381.0 / 138.08},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EwmaBaseline interval =
            c.learned ? learned_interval(c.observation.interval_secs) : EwmaBaseline(0.08);
        // Each row needs a new detector, because the count of rapid blocks is kept between calls
        // and the rapid row expects "1 consecutive".
        BlockDetector detector;
        const auto findings = detector.check(c.observation, {interval, untrained, untrained});
        std::vector<AnomalyKind> kinds;
        kinds.reserve(findings.size());
        for (const auto& finding : findings) {
            kinds.push_back(finding.kind);
        }
        EXPECT_EQ(kinds, c.kinds);
        if (!findings.empty()) {
            EXPECT_EQ(findings[0].details, c.first_details);
            EXPECT_NEAR(findings[0].score, c.first_score, 1e-9);
        }
    }
}

// The baseline learns the fast blocks too: after 12 of them the mean has dropped from 30 to about
// 11.7 s. That is still far above 1 s, so the last block is rapid as well and the count reaches
// 12.
TEST(BlockDetector, RapidBlocksCountUpUntilANormalBlockResetsTheCount) {
    const EwmaBaseline untrained(0.05);
    EwmaBaseline interval = learned_interval(std::nullopt);
    BlockDetector detector;
    std::vector<BlockFinding> findings;
    for (int i = 0; i < 12; ++i) {
        interval.update(1.0);
        findings = detector.check(after_previous(1), {interval, untrained, untrained});
    }
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_NE(findings[0].details.find(", 12 consecutive)"), std::string::npos)
        << findings[0].details;
    // A sample equal to the mean leaves the mean in place, so the next block, at about 11 s, is an
    // ordinary one against it.
    interval.update(interval.mean());
    EXPECT_TRUE(detector
                    .check(after_previous(static_cast<std::int64_t>(interval.mean())),
                           {interval, untrained, untrained})
                    .empty());
    EXPECT_EQ(detector.consecutive_rapid(), 0u);
}

// Forty changes of 1 % leave a mean of 1 and a small spread, so halving the target stands out
// clearly. The first check proves that the rule would fire; without it the empty result for a zero
// target would show nothing.
TEST(BlockDetector, APreviousTargetOfZeroSkipsTheDifficultyRule) {
    EwmaBaseline flat_difficulty(0.1);
    for (int i = 0; i < 40; ++i) {
        flat_difficulty.update(1.0);
    }
    const EwmaBaseline untrained(0.05);
    auto observation = after_previous(30);
    observation.difficulty_target = 500;
    BlockDetector detector;
    EXPECT_EQ(detector.check(observation, {untrained, untrained, flat_difficulty}).size(), 1u);
    observation.prev_difficulty_target = 0;
    EXPECT_TRUE(detector.check(observation, {untrained, untrained, flat_difficulty}).empty());
}

}  // namespace
}  // namespace talyx::guard
