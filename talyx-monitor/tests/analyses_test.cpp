/*
 * Checks the pure functions that turn raw node figures into analyses: pool fullness, clearing
 * time, block intervals, tip age and peer counts. Most tests are tables of inputs on both sides of
 * a threshold, with a trace naming the failing row. Degenerate input gets its own cases: a zero
 * limit, no blocks, equal timestamps, clocks running backwards and values at the end of the
 * integer range.
 */
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/monitor/analyses.hpp>

namespace talyx::monitor {
namespace {

// The steps lie at 25, 75 and 90 percent of the limit, and each boundary belongs to the higher
// level. A limit of 0 gives low whatever the size.
TEST(FeeAnalysis, PressureFollowsFullness) {
    struct Case {
        std::uint64_t bytes;
        std::uint64_t limit;
        MonitorSeverity pressure;
    };
    const std::vector<Case> cases = {
        {0, 1000, MonitorSeverity::low},        {249, 1000, MonitorSeverity::low},
        {250, 1000, MonitorSeverity::medium},   {749, 1000, MonitorSeverity::medium},
        {750, 1000, MonitorSeverity::high},     {899, 1000, MonitorSeverity::high},
        {900, 1000, MonitorSeverity::critical}, {2000, 1000, MonitorSeverity::critical},
        {500, 0, MonitorSeverity::low},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + "/" + std::to_string(c.limit));
        EXPECT_EQ(fee_pressure(c.bytes, c.limit), c.pressure);
    }
}

// The expected values fit whole-number division plus one: 2500000 bytes in 5000 transactions
// average 500, so 2000 fit a block and 5000 / 2000 + 1 = 3. An average above a block leaves room
// for none and gives 0. The last row is capped at the 32-bit maximum.
TEST(FeeAnalysis, ClearTimeInMegabyteBlocks) {
    struct Case {
        std::uint64_t count;
        std::uint64_t bytes;
        std::uint32_t blocks;
    };
    const std::vector<Case> cases = {
        {0, 0, 1},
        {1'000, 500'000, 1},  // 2,000 per block
        {5'000, 2'500'000, 3},
        {1, 1'000'000, 2},  // one per block
        {2, 2'000'004, 0},  // average above a block
        {10, 0, 1},         // zero-sized entries count as one byte
        {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(),
         std::numeric_limits<std::uint32_t>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " / " + std::to_string(c.bytes));
        EXPECT_EQ(estimated_clear_time_blocks(c.count, c.bytes), c.blocks);
    }
}

TEST(BlockTimeAnalysis, StatisticsOfTheIntervals) {
    std::vector<std::uint32_t> steady;
    // Twenty-one timestamps make twenty intervals of 30 seconds.
    for (std::uint32_t i = 0; i < 21; ++i) {
        steady.push_back(1'000'000 - 30 * i);  // newest first
    }
    auto even = block_time_analysis(steady, 0x1f00ffff);
    EXPECT_EQ(even.avg_block_time_secs, 30.0);
    EXPECT_EQ(even.std_dev_secs, 0.0);
    EXPECT_EQ(even.variance_coefficient, 0.0);
    EXPECT_EQ(even.next_expected_block_eta_secs, 30.0);
    EXPECT_EQ(even.current_difficulty, 0x1f00ffffu);
    // Difficulty times 2^32, divided by the average block time.
    EXPECT_DOUBLE_EQ(even.estimated_hashrate, 0x1f00ffff * 4'294'967'296.0 / 30.0);

    // Intervals 20, 0 (the clock went back) and 40.
    const std::vector<std::uint32_t> uneven = {1'060, 1'020, 1'050, 1'030};
    // The mean is 60 / 3 = 20. The squared deviations 400, 400 and 0 sum to 800, and dividing by
    // one less than the count gives 400, so the deviation is 20 and the coefficient 20 / 20 = 1.
    auto varied = block_time_analysis(uneven, 7);
    EXPECT_DOUBLE_EQ(varied.avg_block_time_secs, 20.0);
    EXPECT_DOUBLE_EQ(varied.std_dev_secs, 20.0);
    EXPECT_DOUBLE_EQ(varied.variance_coefficient, 1.0);

    const std::vector<std::uint32_t> one_interval = {130, 100};
    // One interval leaves nothing to divide by under that formula, so the deviation is defined as
    // 0.
    EXPECT_EQ(block_time_analysis(one_interval, 7).std_dev_secs, 0.0);
}

TEST(BlockTimeAnalysis, WithoutIntervalsTheTargetStands) {
    // No block and a single block both give no interval, so the average falls back to the
    // 30-second target.
    for (std::vector<std::uint32_t> times : {std::vector<std::uint32_t>{}, {100}}) {
        auto analysis = block_time_analysis(times, 0);
        EXPECT_EQ(analysis.avg_block_time_secs, 30.0);
        EXPECT_EQ(analysis.std_dev_secs, 0.0);
        EXPECT_EQ(analysis.estimated_hashrate, 0.0);
    }
    // All blocks at one second: a mean of 0 divides nothing.
    const std::vector<std::uint32_t> same = {100, 100, 100};
    auto instant = block_time_analysis(same, 5);
    EXPECT_EQ(instant.avg_block_time_secs, 0.0);
    EXPECT_EQ(instant.estimated_hashrate, 0.0);
    EXPECT_EQ(instant.variance_coefficient, 0.0);
}

// A tip counts as synced while its age is below 120 seconds. A header time ahead of the clock
// gives age 0 instead of wrapping around, and a missing time gives the largest age, which is never
// synced.
TEST(NetworkAnalysis, TipAgeAndSync) {
    struct Case {
        std::optional<std::uint32_t> tip_time;
        std::uint64_t now;
        std::uint64_t age;
        bool synced;
    };
    const std::vector<Case> cases = {
        {1'000, 1'059, 59, true},
        {1'000, 1'119, 119, true},
        {1'000, 1'120, 120, false},
        {2'000, 1'000, 0, true},  // a header time in the future
        {std::nullopt, 1'000, std::numeric_limits<std::uint64_t>::max(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        auto network = tip_analysis(c.tip_time, c.now);
        EXPECT_EQ(network.chain_tip_age_secs, c.age);
        EXPECT_EQ(network.is_synced, c.synced);
        EXPECT_EQ(network.threat_level, "normal");
    }
}

TEST(NetworkAnalysis, PeerFiguresCountReadyPeersByDirection) {
    NetworkAnalysis three;
    // The pair is inbound first, then outbound; the peer count is their sum.
    add_peer_figures(three, {1, 2});
    EXPECT_EQ(three.peer_count, 3u);
    EXPECT_EQ(three.inbound_count, 1u);
    EXPECT_EQ(three.outbound_count, 2u);
    EXPECT_FALSE(three.is_well_connected);

    NetworkAnalysis four;
    // Four peers reach the threshold even when all of them are outbound.
    add_peer_figures(four, {0, 4});
    EXPECT_TRUE(four.is_well_connected);
}

}  // namespace
}  // namespace talyx::monitor
