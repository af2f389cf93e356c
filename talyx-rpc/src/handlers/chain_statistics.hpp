#pragma once

// Figures derived from a run of recent blocks, newest first.

#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include <talyx/primitives/block.hpp>

namespace talyx::rpc::handlers {

// The "/analytics" record: `median_fee_rate` is reported only when there are two blocks or more.
nlohmann::ordered_json chain_analytics(std::span<const primitives::Block> blocks,
                                       std::uint64_t chain_height, std::uint64_t median_fee_rate);

// The "/network/hashrate" record.
nlohmann::ordered_json hashrate_estimate(std::span<const primitives::Block> blocks);

// Hashes per second with two decimals and a unit chosen on the unrounded value.
std::string format_hashrate(double hashes_per_second);

}  // namespace talyx::rpc::handlers
