#pragma once

#include <cstdint>

#include <talyx/primitives/amount.hpp>

namespace talyx::consensus {

// The coinbase allowance at a height: 5,000,000,000 decayed by 0.99999 per block in 64.64
// fixed point, never below 10,000.
primitives::Amount block_reward(std::uint32_t height);

}  // namespace talyx::consensus
