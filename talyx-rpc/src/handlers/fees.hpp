#pragma once

#include <cstdint>

#include <talyx/rpc/route.hpp>

namespace talyx::rpc::handlers {

// "/fee/estimate": fee rates to pay, from the pool's fullness and the configured minimum.
void add_fee_handlers(HandlerSet& handlers);

struct FeeMultipliers {
    std::uint64_t low = 0;
    std::uint64_t medium = 0;
    std::uint64_t high = 0;
    bool operator==(const FeeMultipliers&) const = default;
};

// The multipliers of the minimum fee rate for a pool of `count` entries and `bytes` bytes: its
// fullness is the larger of its count and byte ratios to the limits, at most 1.
FeeMultipliers fee_multipliers(std::uint64_t count, std::uint64_t bytes, std::uint64_t max_count,
                               std::uint64_t max_size);

}  // namespace talyx::rpc::handlers
