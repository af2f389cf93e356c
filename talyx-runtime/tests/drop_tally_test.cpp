/*
 * Feeds DropTally hand-made time points, so no real time has to pass, and checks when it reports
 * and how many drops it reports.
 */
#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include <talyx/runtime/drop_tally.hpp>

namespace talyx::runtime {
namespace {

TEST(DropTally, TellsOfTheFirstDropThenAtMostOncePerIntervalWithTheDropsSince) {
    const auto start = MonotonicClock::time_point{} + std::chrono::hours(1);
    DropTally tally(std::chrono::minutes(1));
    EXPECT_EQ(tally.count(start), std::optional<std::uint64_t>(1));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(tally.count(start + std::chrono::seconds(10 * i)), std::nullopt);
    }
    // The five drops at 0 to 40 s stayed silent; with this one that makes 6.
    EXPECT_EQ(tally.count(start + std::chrono::seconds(60)), std::optional<std::uint64_t>(6));
    EXPECT_EQ(tally.count(start + std::chrono::seconds(61)), std::nullopt);
    // Covers the silent drop at 61 s and this one. In total 1 + 5 + 1 + 1 + 1 = 9.
    EXPECT_EQ(tally.count(start + std::chrono::minutes(5)), std::optional<std::uint64_t>(2));
    EXPECT_EQ(tally.total(), 9u);
}

}  // namespace
}  // namespace talyx::runtime
