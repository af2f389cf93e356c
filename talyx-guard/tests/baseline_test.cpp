/*
 * Pins the arithmetic of EwmaBaseline that the detection rules rely on: how the first sample
 * starts it, how later ones move mean and variance, and when the spread counts as gone.
 */
#include <gtest/gtest.h>

#include <talyx/guard/ewma_baseline.hpp>

namespace talyx::guard {
namespace {

TEST(EwmaBaseline, TheFirstSampleSetsTheMeanAndKeepsTheUnitVariance) {
    EwmaBaseline baseline(0.1);
    EXPECT_FALSE(baseline.trained());
    baseline.update(42.0);
    EXPECT_TRUE(baseline.trained());
    EXPECT_EQ(baseline.count(), 1u);
    EXPECT_DOUBLE_EQ(baseline.mean(), 42.0);
    EXPECT_DOUBLE_EQ(baseline.variance(), 1.0);
}

TEST(EwmaBaseline, LaterSamplesMoveTheMeanFirstAndWidenTheVarianceWithTheSameStep) {
    EwmaBaseline baseline(0.1);
    baseline.update(10.0);
    baseline.update(20.0);
    // step = 0.1 * 10 = 1; mean 11; variance (1 + 1 * 10) * 0.9.
    EXPECT_DOUBLE_EQ(baseline.mean(), 11.0);
    EXPECT_DOUBLE_EQ(baseline.variance(), 9.9);
    EXPECT_DOUBLE_EQ(baseline.z_score(11.0 + 2 * baseline.std_dev()), 2.0);
    EXPECT_EQ(baseline.count(), 2u);
}

// Each equal sample multiplies the variance by 1 - 0.5, so 40 of them shrink it from 1 to about
// 9e-13, which has_spread must treat as none.
TEST(EwmaBaseline, AFlatStreamLosesItsSpread) {
    EwmaBaseline baseline(0.5);
    baseline.update(5.0);
    EXPECT_TRUE(baseline.has_spread());
    for (int i = 0; i < 40; ++i) {
        baseline.update(5.0);
    }
    EXPECT_FALSE(baseline.has_spread());
}

}  // namespace
}  // namespace talyx::guard
