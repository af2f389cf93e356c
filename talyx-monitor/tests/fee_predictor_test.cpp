/*
 * Exercises the predictor that learns fee rates from pairs of pool depth and rate, and the trend
 * label derived from its stored rates. The tests feed it pairs on a known line or at equal depth,
 * so the forecast can be worked out by hand. They also pin the fixed forecast at the start, the
 * lower limit, the bounded window and the conversion to whole numbers.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/monitor/fee_predictor.hpp>
#include <talyx/runtime/saturating.hpp>

namespace talyx::monitor {
namespace {

TEST(FeePredictor, ForecastsTenUntilItHasFiveRecords) {
    FeePredictor predictor;
    for (std::uint64_t i = 0; i < 4; ++i) {
        predictor.record(100 * i, 50 + i);
        EXPECT_EQ(predictor.predict(100 * i), 10.0);
    }
    // The fifth pair turns the fit on. The pairs lie on rate = 50 + depth / 100, so depth 500
    // forecasts 55.
    predictor.record(400, 54);
    EXPECT_DOUBLE_EQ(predictor.predict(500), 55.0);
}

// With equal depths no slope can be fitted, so the forecast is the plain mean. The floor of 1 does
// not apply on this path, and rates of 0 forecast 0.
TEST(FeePredictor, EqualDepthsForecastTheMeanRateWithoutAFloor) {
    FeePredictor empty_pool;
    for (int i = 0; i < 5; ++i) {
        empty_pool.record(0, 1);
    }
    EXPECT_EQ(empty_pool.predict(0), 1.0);

    FeePredictor free_pool;
    for (int i = 0; i < 5; ++i) {
        free_pool.record(7, 0);
    }
    EXPECT_EQ(free_pool.predict(7), 0.0);
}

TEST(FeePredictor, ForecastsAreConvertedByTruncationWithAFloorOfOne) {
    FeePredictor falling;
    for (std::uint64_t depth = 1; depth <= 5; ++depth) {
        // Rates 10, 8, 6, 4 and 2 lie on 12 - 2 × depth. At depth 100 that is -188, which the
        // floor lifts to 1.
        falling.record(depth, 12 - 2 * depth);
    }
    EXPECT_EQ(falling.predict(100), 1.0);
    EXPECT_EQ(runtime::saturating_from_float<std::uint64_t>(falling.predict(100)), 1u);

    // Ten equal depths with rates summing to 17.
    FeePredictor mean_of_1_7;
    for (std::uint64_t rate : {1, 2, 2, 2, 2, 1, 2, 2, 2, 1}) {
        mean_of_1_7.record(3, rate);
    }
    EXPECT_DOUBLE_EQ(mean_of_1_7.predict(3), 1.7);
    // The mean 17 / 10 = 1.7 is cut to 1; rounding would have given 2.
    EXPECT_EQ(runtime::saturating_from_float<std::uint64_t>(mean_of_1_7.predict(3)), 1u);
}

TEST(FeePredictor, TheWindowKeepsTheNewestFiveHundredPairs) {
    FeePredictor long_run;
    FeePredictor last_only;
    for (std::uint64_t i = 0; i < 700; ++i) {
        const std::uint64_t depth = (i * 37) % 101;
        const std::uint64_t rate = 1 + (i * 13) % 17;
        long_run.record(depth, rate);
        // Records 200 to 699 are the newest 500, so the second predictor sees exactly what the
        // first should still hold.
        if (i >= 200) {
            last_only.record(depth, rate);
        }
    }
    EXPECT_EQ(long_run.fee_rates().size(), FeePredictor::kWindow);
    EXPECT_EQ(long_run.fee_rates(), last_only.fee_rates());
    // The rates must match exactly, while the forecasts get a small tolerance for floating-point
    // error.
    EXPECT_NEAR(long_run.predict(50), last_only.predict(50), 1e-9);
}

// The means of two groups of five are compared: 12 / 10 is rising, 8 / 10 falling, and 11 / 10
// still stable. In the last row the two leading 99s lie outside the newest ten and have no
// influence.
TEST(FeeTrend, ComparesTheNewestFiveWithTheFiveBefore) {
    struct Case {
        std::vector<std::uint64_t> rates;
        std::string trend;
    };
    const std::vector<Case> cases = {
        {{10, 10, 10, 10, 10, 12, 12, 12, 12}, "stable"},  // fewer than ten
        {{10, 10, 10, 10, 10, 12, 12, 12, 12, 12}, "rising"},
        {{10, 10, 10, 10, 10, 8, 8, 8, 8, 8}, "falling"},
        {{10, 10, 10, 10, 10, 11, 11, 11, 11, 11}, "stable"},
        {{0, 0, 0, 0, 0, 5, 5, 5, 5, 5}, "stable"},  // older mean below 0.001
        {{99, 99, 10, 10, 10, 10, 10, 12, 12, 12, 12, 12}, "rising"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.rates));
        FeePredictor predictor;
        for (auto rate : c.rates) {
            predictor.record(0, rate);
        }
        EXPECT_EQ(classify_trend(predictor), c.trend);
    }
}

}  // namespace
}  // namespace talyx::monitor
