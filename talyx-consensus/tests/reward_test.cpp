/*
 * Checks block_reward against exact values and for a curve that does not rise between sampled
 * heights. The values start at 5,000,000,000 units, shrink by one part in 100,000 per block and
 * stay at 10,000 from height 1,312,225.
 */
#include <gtest/gtest.h>

#include <talyx/consensus/reward.hpp>

namespace talyx::consensus {
namespace {

TEST(BlockReward, ReferenceValues) {
    // At height 10, 5,000,000,000 * 0.99999^10 is about 4,999,500,022.5, and the fraction is
    // dropped.
    const std::pair<std::uint32_t, std::uint64_t> cases[] = {
        {0, 5'000'000'000},
        {1, 4'999'950'000},
        {2, 4'999'900'000},
        {10, 4'999'500'022},
        {100, 4'995'002'474},
        {1'000, 4'950'248'921},
        {10'000, 4'524'184'828},
        {100'000, 1'839'388'009},
        {500'000, 33'688'893},
        {1'000'000, 226'988},
        // The last height above the floor, the first on it, and the end of the height range.
        {1'312'224, 10'001},
        {1'312'225, 10'000},
        {1'500'000, 10'000},
        {0xFFFF'FFFF, 10'000},
    };
    for (const auto& [height, units] : cases) {
        SCOPED_TRACE(height);
        EXPECT_EQ(block_reward(height).units(), units);
    }
}

TEST(BlockReward, NeverRisesWithHeight) {
    std::uint64_t previous = block_reward(0).units();
    // About 1,400 heights are sampled, and the last ones lie beyond the start of the floor.
    for (std::uint32_t height = 1; height < 1'400'000; height += 997) {
        const std::uint64_t reward = block_reward(height).units();
        ASSERT_LE(reward, previous) << "height " << height;
        previous = reward;
    }
}

}  // namespace
}  // namespace talyx::consensus
