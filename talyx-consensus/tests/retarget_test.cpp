/*
 * Pins next_difficulty to exact compact results for a window of 61 timestamps and 60 earlier bits.
 * The helpers build 60 solve times, and timestamps_from turns them into the running clock that the
 * function reads. The table gives every entry of the bits list the same value and varies the solve
 * times, mantissa and exponent. The later tests cover the weighting, lists that are too short and
 * lists that are too long.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/consensus/constants.hpp>
#include <talyx/consensus/retarget.hpp>

namespace talyx::consensus {
namespace {

// 61 timestamps, oldest first, from 60 solve times.
std::vector<std::uint64_t> timestamps_from(const std::vector<std::int64_t>& solve_times) {
    std::vector<std::uint64_t> timestamps{1'700'000'000};
    for (std::int64_t solve_time : solve_times) {
        // The cast turns a negative solve time into a huge unsigned number, and the wrapping
        // addition then steps back: -1000 puts the last timestamp 1000 below the one before it.
        timestamps.push_back(timestamps.back() + static_cast<std::uint64_t>(solve_time));
    }
    return timestamps;
}

std::vector<std::int64_t> steady(std::int64_t seconds) {
    return std::vector<std::int64_t>(60, seconds);
}

std::vector<std::int64_t> steady_then(std::int64_t last) {
    auto solve_times = steady(30);
    solve_times.back() = last;
    return solve_times;
}

struct RetargetCase {
    std::string name;
    std::vector<std::int64_t> solve_times;
    std::uint32_t last_bits;
    std::uint32_t expected;
};

// Weights run from 1 for the oldest solve time to 60 for the newest and add up to 1830, so steady
// 30 s blocks give the neutral sum 54900. A last solve time capped at 180 adds 60 * 150 = 9000,
// and 0xffff * 63900 / 54900 rounds down to 0x129f6.
TEST(NextDifficulty, WeightedRetarget) {
    // In the exponent case, 0x7fffff * 4 = 0x1fffffc no longer fits in 23 bits, so the low byte is
    // dropped and the exponent rises from 0x1c to 0x1d.
    const RetargetCase cases[] = {
        {"30 s blocks keep the target", steady(30), 0x1d00ffff, 0x1d00ffff},
        {"15 s blocks halve it", steady(15), 0x1d00ffff, 0x1d007fff},
        {"180 s blocks ease by the maximum ratio 4", steady(180), 0x1d00ffff, 0x1d03fffc},
        {"solve times above 180 s count as 180", steady(10'000), 0x1d00ffff, 0x1d03fffc},
        {"solve times of 0 count as 1, ratio clamped to 0.25", steady(0), 0x1d00ffff, 0x1d003fff},
        {"a negative last solve time counts as 1", steady_then(-1000), 0x1d00ffff, 0x1d00f7e1},
        {"the last solve time has weight 60", steady_then(10'000), 0x1d00ffff, 0x1d0129f6},
        {"a large mantissa shifts into the exponent", steady(180), 0x1c7fffff, 0x1d01ffff},
        {"easier than the limit gives the limit", steady(180), 0x1d7fffff, kPowLimitBits},
        {"the limit stays the limit", steady(30), kPowLimitBits, kPowLimitBits},
        {"mantissa 0 is returned unchanged", steady(180), 0x1d000000, 0x1d000000},
        {"bit 23 alone is mantissa 0", steady(180), 0x1d800000, 0x1d800000},
        {"bit 23 is dropped from the mantissa", steady(30), 0x1d80ffff, 0x1d00ffff},
        {"a product below one gives mantissa 1", steady(1), 0x1d000003, 0x1d000001},
        {"mantissa 1 at the minimum ratio stays 1", steady(1), 0x1d000001, 0x1d000001},
        {"an exponent above 32 gives the limit", steady(30), 0x21001234, kPowLimitBits},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint32_t> bits(60, c.last_bits);
        EXPECT_EQ(next_difficulty(timestamps_from(c.solve_times), bits), c.expected);
    }
}

TEST(NextDifficulty, TheFirstSolveTimeHasWeightOne) {
    auto solve_times = steady(30);
    // Capped at 180, the oldest entry adds only 1 * 150, and 0xffff * 55050 / 54900 rounds down to
    // 0x100b2.
    solve_times.front() = 10'000;
    EXPECT_EQ(
        next_difficulty(timestamps_from(solve_times), std::vector<std::uint32_t>(60, 0x1d00ffff)),
        0x1d0100b2u);
}

TEST(NextDifficulty, ShortHistoryGivesTheLimit) {
    const auto timestamps = timestamps_from(steady(30));
    const std::vector<std::uint32_t> bits(60, 0x1d00ffff);
    // 60 timestamps hold only 59 solve times, one short of the window.
    EXPECT_EQ(next_difficulty(std::span(timestamps).first(60), bits), kPowLimitBits);
    EXPECT_EQ(next_difficulty(timestamps, std::span(bits).first(59)), kPowLimitBits);
    EXPECT_EQ(next_difficulty({}, {}), kPowLimitBits);
}

// Longer lists are read from their oldest end: only timestamps 0..60 and bits 59 count.
TEST(NextDifficulty, ReadsOnlyTheFirstEntriesOfLongerLists) {
    auto timestamps = timestamps_from(steady(30));
    timestamps.push_back(timestamps.back() + 10'000);
    std::vector<std::uint32_t> bits(60, 0x1d00ffff);
    // The entries at index 60 and index 0 both have smaller exponents, so reading either one
    // instead of index 59 would change the result.
    bits.push_back(0x1c00ffff);
    bits[0] = 0x1b00ffff;
    EXPECT_EQ(next_difficulty(timestamps, bits), 0x1d00ffffu);
}

}  // namespace
}  // namespace talyx::consensus
