#pragma once

// The chain's consensus constants. Every node must use exactly these values.

#include <cstddef>
#include <cstdint>

namespace talyx::consensus {

// Block limits, all inclusive maxima.
inline constexpr std::size_t kMaxBlockTransactions = 10'000;
inline constexpr std::uint64_t kMaxBlockSize = 4'000'000;
inline constexpr std::uint64_t kMaxTransactionSize = 100'000;
// How far a block's timestamp may run ahead of the validating node's clock.
inline constexpr std::uint64_t kMaxFutureBlockSeconds = 600;
// A block on the tip must be later than the median timestamp of this many blocks before it.
inline constexpr std::size_t kMedianTimeWindow = 11;

// The easiest allowed target, in compact form.
inline constexpr std::uint32_t kPowLimitBits = 0x1e00ffff;

// Difficulty retarget: a linearly weighted average over this many solve times.
inline constexpr std::size_t kRetargetWindow = 60;
inline constexpr double kTargetBlockSeconds = 30.0;
// Longer solve times count as this many seconds, so one slow block cannot ease the target much.
inline constexpr double kMaxCountedSolveSeconds = 180.0;
inline constexpr double kMinRetargetRatio = 0.25;
inline constexpr double kMaxRetargetRatio = 4.0;

// Block reward: the genesis reward, decayed by 0.99999 per block down to a floor.
inline constexpr std::uint64_t kInitialBlockReward = 5'000'000'000;
// floor(0.99999 × 2^64), the per-block decay in 64.64 fixed point.
inline constexpr std::uint64_t kRewardDecayPerBlock = 0xFFFF583A53B8E4B8;
inline constexpr std::uint64_t kMinBlockReward = 10'000;

}  // namespace talyx::consensus
