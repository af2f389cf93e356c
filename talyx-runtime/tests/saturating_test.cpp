/*
 * Checks that conversion from double and unsigned addition stop at the ends of the target type
 * instead of wrapping. One table runs each double through three integer types, to show where each
 * range gives out.
 */
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include <talyx/runtime/saturating.hpp>

namespace talyx::runtime {
namespace {

TEST(SaturatingFromFloat, TruncatesTowardZeroAndHoldsAtTheEnds) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
    constexpr auto i64_max = std::numeric_limits<std::int64_t>::max();
    constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        double value;
        std::uint64_t as_u64;
        std::int64_t as_i64;
        std::uint32_t as_u32;
    };
    // The rows near powers of two sit on the edges: 1.8446744073709552e19 is 2^64, one past the
    // largest std::uint64_t, while 9.2233720368547758e18 is 2^63, which fits there but is one past
    // the largest std::int64_t. NaN is expected as 0.
    const Case cases[] = {
        {3141.59, 3141, 3141, 3141},
        {0.999, 0, 0, 0},
        {-0.999, 0, 0, 0},
        {-7.5, 0, -7, 0},
        {nan, 0, 0, 0},
        {inf, u64_max, i64_max, 4'294'967'295u},
        {-inf, 0, i64_min, 0},
        {1.8446744073709552e19, u64_max, i64_max, 4'294'967'295u},
        {9.2233720368547758e18, 9'223'372'036'854'775'808u, i64_max, 4'294'967'295u},
        {4294967296.0, 4'294'967'296u, 4'294'967'296, 4'294'967'295u},
        {-9.3e18, 0, i64_min, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(saturating_from_float<std::uint64_t>(c.value), c.as_u64);
        EXPECT_EQ(saturating_from_float<std::int64_t>(c.value), c.as_i64);
        EXPECT_EQ(saturating_from_float<std::uint32_t>(c.value), c.as_u32);
    }
}

TEST(SaturatingAdd, HoldsAtTheLargestValue) {
    constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(saturating_add<std::uint64_t>(2, 3), 5u);
    EXPECT_EQ(saturating_add<std::uint64_t>(u64_max - 1, 1), u64_max);
    // One more than fits: plain unsigned arithmetic would wrap this sum to 0, whereas the line
    // before reaches u64_max exactly.
    EXPECT_EQ(saturating_add<std::uint64_t>(u64_max - 1, 2), u64_max);
    EXPECT_EQ(saturating_add<std::uint64_t>(u64_max, u64_max), u64_max);
}

}  // namespace
}  // namespace talyx::runtime
