#pragma once

// Figures derived from a run of recent blocks, newest first.

#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include <talyx/node/storage_records.hpp>
#include <talyx/primitives/block.hpp>

namespace talyx::rpc::handlers {

// The "/analytics" record: `median_fee_rate` is reported only when there are two blocks or more.
nlohmann::ordered_json chain_analytics(std::span<const primitives::Block> blocks,
                                       std::uint64_t chain_height, std::uint64_t median_fee_rate);

// The "/network/hashrate" record.
nlohmann::ordered_json hashrate_estimate(std::span<const primitives::Block> blocks);

// The fee figures of "/block/:hash/stats": the fees its transactions after the coinbase paid,
// and their rates in base units per byte, rounded up as the pool rates a transaction. All 0
// without such transactions.
struct BlockFees {
    std::uint64_t total_sat = 0;
    double average_rate = 0.0;
    std::uint64_t min_rate = 0;
    std::uint64_t max_rate = 0;
};

// Each transaction's fee is what its inputs spent, read from the block's undo record (the spent
// outputs in block and input order), less its plain outputs. An undo record that does not fit
// the block gives no figures.
BlockFees block_fees(const primitives::Block& block, std::span<const node::UtxoUndo> spent);

// Hashes per second with two decimals and a unit chosen on the unrounded value.
std::string format_hashrate(double hashes_per_second);

}  // namespace talyx::rpc::handlers
