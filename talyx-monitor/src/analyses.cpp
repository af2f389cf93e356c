/*
 * Turns raw node figures into the fee, block-time and network parts of a report. The functions
 * that take a node only gather inputs and pass them to the ones that take plain numbers, where the
 * thresholds and formulas are. When a read fails, the gathering step passes on an empty list or an
 * absent time, and the calculation turns that into its fallback. The peer figures are added
 * separately, since they do not come from the node.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <talyx/monitor/analyses.hpp>
#include <talyx/runtime/saturating.hpp>

namespace talyx::monitor {

namespace {

constexpr std::uint64_t kBlockBytes = 1'000'000;
constexpr std::uint64_t kRecentBlocks = 21;
constexpr double kTargetBlockSecs = 30.0;
constexpr std::uint32_t kWellConnectedPeers = 4;

}  // namespace

// A limit of 0 counts as an empty pool instead of dividing by zero. Each bound belongs to the
// level above it: 75 bytes of 100 is high, and 90 is critical.
MonitorSeverity fee_pressure(std::uint64_t total_bytes, std::uint64_t limit_bytes) {
    const double fullness =
        limit_bytes == 0 ? 0.0
                         : static_cast<double>(total_bytes) / static_cast<double>(limit_bytes);
    if (fullness < 0.25) {
        return MonitorSeverity::low;
    }
    if (fullness < 0.75) {
        return MonitorSeverity::medium;
    }
    if (fullness < 0.9) {
        return MonitorSeverity::high;
    }
    return MonitorSeverity::critical;
}

std::uint32_t estimated_clear_time_blocks(std::uint64_t count, std::uint64_t total_bytes) {
    if (count == 0) {
        return 1;
    }
    const std::uint64_t average = total_bytes / count;
    if (average > kBlockBytes) {
        return 0;
    }
    // Raising an average of 0 to 1 avoids a division by zero, and the check above keeps this
    // result at 1 or more. For 5,000 transactions of 200 bytes, 5,000 fit in a block and the
    // answer is 5,000 / 5,000 + 1 = 2, so an exact fit still counts one block more.
    const std::uint64_t per_block = kBlockBytes / std::max<std::uint64_t>(average, 1);
    return runtime::saturating_from_float<std::uint32_t>(
        static_cast<double>(count / per_block + 1));
}

BlockTimeAnalysis block_time_analysis(std::span<const std::uint32_t> timestamps_newest_first,
                                      std::uint32_t tip_difficulty) {
    std::vector<double> intervals;
    // Writing i + 1 on the left keeps an empty span from wrapping the unsigned size. 21 times give
    // 20 intervals.
    for (std::size_t i = 0; i + 1 < timestamps_newest_first.size(); ++i) {
        const auto newer = static_cast<std::int64_t>(timestamps_newest_first[i]);
        const auto older = static_cast<std::int64_t>(timestamps_newest_first[i + 1]);
        // A block's header time can be earlier than its parent's. The signed difference is then
        // negative and counts as 0, where an unsigned one would wrap to a huge interval.
        intervals.push_back(static_cast<double>(std::max<std::int64_t>(newer - older, 0)));
    }
    BlockTimeAnalysis analysis;
    analysis.current_difficulty = tip_difficulty;
    const auto n = static_cast<double>(intervals.size());
    double mean = kTargetBlockSecs;
    double std_dev = 0.0;
    if (!intervals.empty()) {
        double sum = 0.0;
        for (double interval : intervals) {
            sum += interval;
        }
        mean = sum / n;
        // The sample deviation divides by n - 1, so it needs two intervals. Intervals of 20 and 40
        // give a mean of 30, squares of 200, a deviation of about 14.1 and a coefficient of about
        // 0.47.
        if (intervals.size() >= 2) {
            double squares = 0.0;
            for (double interval : intervals) {
                squares += (interval - mean) * (interval - mean);
            }
            std_dev = std::sqrt(squares / (n - 1.0));
        }
    }
    analysis.avg_block_time_secs = mean;
    analysis.std_dev_secs = std_dev;
    analysis.target_secs = kTargetBlockSecs;
    analysis.next_expected_block_eta_secs = mean;
    // The mean is 0 when every interval is 0; the hashrate and the coefficient then keep their
    // default of 0.
    if (mean > 0.0) {
        analysis.estimated_hashrate = static_cast<double>(tip_difficulty) * 4'294'967'296.0 / mean;
        analysis.variance_coefficient = std_dev / mean;
    }
    return analysis;
}

NetworkAnalysis tip_analysis(std::optional<std::uint32_t> tip_time, std::uint64_t now_secs) {
    NetworkAnalysis network;
    if (!tip_time) {
        network.chain_tip_age_secs = std::numeric_limits<std::uint64_t>::max();
    } else if (now_secs > *tip_time) {
        network.chain_tip_age_secs = now_secs - *tip_time;
    }
    // A tip 119 seconds old is synced and one of 120 is not. An absent tip has the largest age, so
    // it is never synced.
    network.is_synced = network.chain_tip_age_secs < 120;
    return network;
}

void add_peer_figures(NetworkAnalysis& network, node::network::ReadyPeerDirections peers) {
    // Caps a count at the 32-bit maximum, where a plain cast would wrap to a small number.
    auto narrow = [](std::size_t count) {
        return static_cast<std::uint32_t>(
            std::min<std::size_t>(count, std::numeric_limits<std::uint32_t>::max()));
    };
    network.peer_count = narrow(peers.total());
    network.inbound_count = narrow(peers.inbound);
    network.outbound_count = narrow(peers.outbound);
    network.is_well_connected = network.peer_count >= kWellConnectedPeers;
}

FeeAnalysis analyze_fees(const node::Node& node) {
    const auto& pool = node.mempool();
    FeeAnalysis fees;
    fees.fee_pressure = fee_pressure(pool.total_bytes(), node.config().mempool_max_size);
    // Without statistics the three rates keep their default of 1.
    if (auto stats = node.mempool_fee_rate_stats()) {
        fees.median_fee_rate = stats->p50;
        fees.p75_fee_rate = stats->p75;
        fees.p90_fee_rate = stats->p90;
    }
    fees.mempool_depth = pool.entries().size();
    fees.estimated_clear_time_blocks =
        estimated_clear_time_blocks(fees.mempool_depth, pool.total_bytes());
    return fees;
}

BlockTimeAnalysis analyze_block_times(const node::Node& node) {
    std::vector<std::uint32_t> timestamps;
    std::uint32_t difficulty = 0;
    // With no blocks the list stays empty and the difficulty 0, which gives the 30-second target
    // as the mean. The front block must be the newest, as the calculation expects.
    if (auto blocks = node.get_recent_blocks(kRecentBlocks); blocks && !blocks->empty()) {
        difficulty = blocks->front().header.difficulty_target;
        for (const auto& block : *blocks) {
            timestamps.push_back(block.header.timestamp);
        }
    }
    return block_time_analysis(timestamps, difficulty);
}

NetworkAnalysis analyze_network(const node::Node& node, std::uint64_t now_secs) {
    std::optional<std::uint32_t> tip_time;
    if (auto tip = node.chain_state().best_block_hash()) {
        // The read can fail or find no block; both leave the time absent.
        if (auto block = node.get_block(*tip); block && *block) {
            tip_time = (*block)->header.timestamp;
        }
    }
    return tip_analysis(tip_time, now_secs);
}

}  // namespace talyx::monitor
