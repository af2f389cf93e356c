/*
 * Checks how block times, fee pressure, peer count and tip age become four part scores and one
 * weighted total. Two helpers build analyses with just the fields that matter, leaving the rest at
 * their defaults.
 */
#include <vector>

#include <gtest/gtest.h>

#include <talyx/monitor/health.hpp>

namespace talyx::monitor {
namespace {

BlockTimeAnalysis blocks_every(double seconds) {
    BlockTimeAnalysis analysis;
    analysis.avg_block_time_secs = seconds;
    return analysis;
}

NetworkAnalysis network_of(std::uint32_t peers, std::uint64_t tip_age) {
    NetworkAnalysis network;
    network.peer_count = peers;
    network.chain_tip_age_secs = tip_age;
    return network;
}

// 0.25 has an exact binary form, so it is a true half and shows the rounding direction.
TEST(HealthScore, OneDecimalRoundsHalvesAwayFromZero) {
    EXPECT_EQ(one_decimal(0.25), 0.3);
    EXPECT_EQ(one_decimal(-0.25), -0.3);
    EXPECT_EQ(one_decimal(49.94), 49.9);
    EXPECT_EQ(one_decimal(100.0), 100.0);
}

// Points fall in steps at 60, 120 and 300 seconds, and an age on a boundary gets the lower score.
TEST(HealthScore, ChainProgressByTipAge) {
    struct Case {
        std::uint64_t age;
        double points;
    };
    const std::vector<Case> cases = {{59, 100.0}, {60, 80.0},  {119, 80.0},
                                     {120, 50.0}, {299, 50.0}, {300, 10.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        auto score = health_score(blocks_every(30.0), FeeAnalysis{}, network_of(0, c.age), 0);
        EXPECT_EQ(score.components.chain_progress, c.points);
    }
}

TEST(HealthScore, WeightsTheExactComponents) {
    FeeAnalysis medium;
    medium.fee_pressure = MonitorSeverity::medium;
    // Peers 3 × 12.5 = 37.5; stability (1 − 10/30) × 100 = 66.66…; pool 75; chain 80.
    auto score = health_score(blocks_every(40.0), medium, network_of(3, 100), 1234);
    EXPECT_EQ(score.components.peer_connectivity, 37.5);
    EXPECT_EQ(score.components.block_time_stability, 66.7);
    EXPECT_EQ(score.components.mempool_health, 75.0);
    EXPECT_EQ(score.components.chain_progress, 80.0);
    // 9.375 + 23.333… + 15 + 16 = 63.708…
    EXPECT_EQ(score.overall, 63.7);
    EXPECT_EQ(score.computed_at_ms, 1234u);

    // Without peers the score cannot pass 75.
    auto best = health_score(blocks_every(30.0), FeeAnalysis{}, network_of(0, 0), 0);
    EXPECT_EQ(best.overall, 75.0);
    // Twenty peers would earn 250 points; the part score is capped at 100.
    auto full = health_score(blocks_every(30.0), FeeAnalysis{}, network_of(20, 0), 0);
    EXPECT_EQ(full.overall, 100.0);
    EXPECT_EQ(full.components.peer_connectivity, 100.0);
    // 95 seconds is 65 off target, so 1 - 65 / 30 is negative and is held at 0.
    auto far_off = health_score(blocks_every(95.0), FeeAnalysis{}, network_of(8, 0), 0);
    EXPECT_EQ(far_off.components.block_time_stability, 0.0);
}

}  // namespace
}  // namespace talyx::monitor
