#pragma once

// The three analyses of the node's state. The node-reading ones run while the caller holds the
// node's read lock and take no lock themselves; read failures become fallback values.

#include <cstdint>
#include <optional>
#include <span>

#include <talyx/monitor/report.hpp>
#include <talyx/node/network/peer_manager.hpp>
#include <talyx/node/node.hpp>

namespace talyx::monitor {

// Pool fullness against the byte limit: below 0.25 Low, below 0.75 Medium, below 0.9 High.
MonitorSeverity fee_pressure(std::uint64_t total_bytes, std::uint64_t limit_bytes);
// Blocks of 1,000,000 bytes needed to clear the pool: 1 for an empty pool, 0 when the average
// transaction alone is bigger than a block.
std::uint32_t estimated_clear_time_blocks(std::uint64_t count, std::uint64_t total_bytes);
// From the header times of up to 21 blocks, newest first, and the newest block's compact
// difficulty target.
BlockTimeAnalysis block_time_analysis(std::span<const std::uint32_t> timestamps_newest_first,
                                      std::uint32_t tip_difficulty);
// Seconds since the tip's header time (0 for a time in the future); absent tip gives the largest
// value. is_synced follows from it.
NetworkAnalysis tip_analysis(std::optional<std::uint32_t> tip_time, std::uint64_t now_secs);
// Ready peers: at least four make a node well connected.
void add_peer_figures(NetworkAnalysis& network, node::network::ReadyPeerDirections peers);

// predicted_rate and trend are left for the caller's predictor.
FeeAnalysis analyze_fees(const node::Node& node);
BlockTimeAnalysis analyze_block_times(const node::Node& node);
// Without the peer figures, which come from the peer table.
NetworkAnalysis analyze_network(const node::Node& node, std::uint64_t now_secs);

}  // namespace talyx::monitor
