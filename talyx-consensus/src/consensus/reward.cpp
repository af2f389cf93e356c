#include <algorithm>

#include <talyx/consensus/constants.hpp>
#include <talyx/consensus/reward.hpp>

namespace talyx::consensus {

namespace {

using Fixed = unsigned __int128;  // 64.64 fixed point

constexpr Fixed kOne = Fixed{1} << 64;
constexpr Fixed kHalf = Fixed{1} << 63;

// (a × b + 0.5) >> 64, rounding halves up. With a ≤ 2^64 and b < 2^64 the sum stays below
// 2^128.
Fixed multiply(Fixed a, Fixed b) {
    return (a * b + kHalf) >> 64;
}

}  // namespace

primitives::Amount block_reward(std::uint32_t height) {
    if (height == 0) {
        return primitives::Amount::unchecked(kInitialBlockReward);
    }
    // decay^height by squaring, one bit of the height at a time.
    Fixed remaining = kOne;
    Fixed decay = kRewardDecayPerBlock;
    for (std::uint32_t bits = height; bits != 0; bits >>= 1) {
        if ((bits & 1) != 0) {
            remaining = multiply(remaining, decay);
        }
        decay = multiply(decay, decay);
    }
    const auto reward = static_cast<std::uint64_t>(multiply(remaining, kInitialBlockReward));
    // Never above the initial reward, so always within the supply limit.
    return primitives::Amount::unchecked(std::max(reward, kMinBlockReward));
}

}  // namespace talyx::consensus
