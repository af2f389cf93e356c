/*
 * Computes fee, timing, size and hashrate figures from blocks already fetched, without touching
 * the node. Block windows must be ordered newest first, because gaps are taken as each block minus
 * its successor and the front is treated as the newest. The chain figures and the hashrate share
 * the same interval list and mean, in which gaps that are not positive are left out. Block fees
 * are rebuilt separately by matching undo records to transaction inputs. Windows too short, zero
 * divisors and unusable undo data give fixed neutral figures and not errors.
 */
#include "handlers/chain_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include <talyx/consensus/policy.hpp>

namespace talyx::rpc::handlers {

namespace {

using nlohmann::ordered_json;

constexpr double kSecondsPerHour = 3600.0;
// This is 2^32, the expected number of hashes for one unit of difficulty.
constexpr double kHashesPerDifficulty = 4'294'967'296.0;

// The positive differences between neighbouring timestamps; a block not later than the one
// before it adds none.
std::vector<std::int64_t> block_intervals(std::span<const primitives::Block> blocks) {
    std::vector<std::int64_t> intervals;
    // Written as i + 1 < size because size() - 1 would wrap on an empty span. Timestamps 1300,
    // 1180, 1200, 1000 give gaps 120, -20 and 200, of which 120 and 200 are kept.
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
        const auto gap =
            std::int64_t{blocks[i].header.timestamp} - std::int64_t{blocks[i + 1].header.timestamp};
        if (gap > 0) {
            intervals.push_back(gap);
        }
    }
    return intervals;
}

// Returns 0 for no values, which callers test for before dividing by the mean.
double mean(std::span<const std::int64_t> values) {
    if (values.empty()) {
        return 0.0;
    }
    double sum = 0;
    for (const auto value : values) {
        sum += static_cast<double>(value);
    }
    return sum / static_cast<double>(values.size());
}

// The population form: the intervals are the whole window, not a sample of it.
double deviation(std::span<const std::int64_t> values, double average) {
    // One interval has no spread, so it gives 0. For 120 and 200 the mean is 160, both offsets are
    // 40, and the result is 40.
    if (values.size() < 2) {
        return 0.0;
    }
    double squares = 0;
    for (const auto value : values) {
        const double offset = static_cast<double>(value) - average;
        squares += offset * offset;
    }
    return std::sqrt(squares / static_cast<double>(values.size()));
}

double transactions_besides_coinbases(std::span<const primitives::Block> blocks) {
    double count = 0;
    for (const auto& block : blocks) {
        // The empty case is tested first because size() - 1 is unsigned and would wrap.
        count += block.transactions.empty() ? 0.0 : double(block.transactions.size() - 1);
    }
    return count;
}

// Adds up transactions only; the block header is not part of the size.
double transaction_bytes(const primitives::Block& block) {
    std::uint64_t bytes = 0;
    for (const auto& tx : block.transactions) {
        bytes += tx.canonical_size();
    }
    return static_cast<double>(bytes);
}

struct TransactionFee {
    std::uint64_t fee = 0;
    std::uint64_t rate = 0;
};

// Pairs each transaction after the coinbase with its spent outputs by position alone: `spent` must
// list them in transaction order, then input order. If the first such transaction has two inputs
// and the next has one, they take records 0 to 1 and record 2. Any mismatch voids the whole
// result, since one wrong pairing would shift all the later ones.
std::optional<std::vector<TransactionFee>> transaction_fees(const primitives::Block& block,
                                                            std::span<const node::UtxoUndo> spent) {
    std::vector<TransactionFee> fees;
    for (std::size_t position = 1; position < block.transactions.size(); ++position) {
        const auto& tx = block.transactions[position];
        // Must come before first(), whose behaviour is undefined when asked for more records than
        // remain.
        if (tx.inputs.size() > spent.size()) {
            return std::nullopt;
        }
        std::uint64_t inputs = 0;
        for (const auto& output : spent.first(tx.inputs.size())) {
            if (__builtin_add_overflow(inputs, output.value, &inputs)) {
                return std::nullopt;
            }
        }
        // Drops the records just used, so the next transaction starts at the front again.
        spent = spent.subspan(tx.inputs.size());
        const auto outputs = tx.total_output_value();
        // Also keeps the unsigned subtraction below from wrapping.
        if (!outputs || outputs->units() > inputs) {
            return std::nullopt;
        }
        const std::uint64_t fee = inputs - outputs->units();
        fees.push_back(TransactionFee{fee, consensus::policy::fee_rate(fee, tx.canonical_size())});
    }
    // Leftover records mean the undo data does not match this block, even though every transaction
    // found enough inputs.
    if (!spent.empty()) {
        return std::nullopt;
    }
    return fees;
}

}  // namespace

BlockFees block_fees(const primitives::Block& block, std::span<const node::UtxoUndo> spent) {
    const auto fees = transaction_fees(block, spent);
    // Unmatched undo data and a block holding only its coinbase both give all zeros.
    if (!fees || fees->empty()) {
        return {};
    }
    // The lowest and highest rates start from the first transaction; starting the lowest at 0
    // would keep it there.
    BlockFees figures{0, 0.0, fees->front().rate, fees->front().rate};
    double rates = 0;
    for (const auto& [fee, rate] : *fees) {
        // The block's fees passed the consensus sum without overflow.
        figures.total_sat += fee;
        rates += static_cast<double>(rate);
        figures.min_rate = std::min(figures.min_rate, rate);
        figures.max_rate = std::max(figures.max_rate, rate);
    }
    // Each transaction weighs the same whatever its size: rates 1 and 9 average to 5 even if one
    // transaction is far larger.
    figures.average_rate = rates / static_cast<double>(fees->size());
    return figures;
}

ordered_json chain_analytics(std::span<const primitives::Block> blocks, std::uint64_t chain_height,
                             std::uint64_t median_fee_rate) {
    const auto n = blocks.size();
    // A single block has no interval, so rates are 0 and the trend is a neutral 1. The same keys
    // are sent as in the full answer, so clients see one shape.
    if (n < 2) {
        return ordered_json{
            {"avg_block_time_secs", 0.0},
            {"std_block_time_secs", 0.0},
            {"avg_tx_per_block", n == 1 ? double(blocks.front().transactions.size()) : 0.0},
            {"avg_block_size_bytes", 0.0},
            {"blocks_per_hour", 0.0},
            {"estimated_tps", 0.0},
            {"difficulty_trend", 1.0},
            {"fee_rate_p50_sat_byte", 0},
            {"total_blocks_analyzed", n},
            {"chain_height", chain_height}};
    }
    const auto intervals = block_intervals(blocks);
    const double average = mean(intervals);
    double transactions = 0;
    double bytes = 0;
    for (const auto& block : blocks) {
        transactions += static_cast<double>(block.transactions.size());
        bytes += transaction_bytes(block);
    }
    // The signed distance between the ends, which can differ from the sum of the kept intervals:
    // timestamps 1300, 1180, 1200, 1000 span 300 seconds while their intervals sum to 320. Only
    // the transaction rate uses it, and that rate leaves out coinbases although the per-block
    // average counts them.
    const double span = static_cast<double>(blocks.front().header.timestamp) -
                        static_cast<double>(blocks.back().header.timestamp);
    const double newest = blocks.front().header.difficulty_target;
    const double oldest = blocks.back().header.difficulty_target;
    return ordered_json{
        {"avg_block_time_secs", average},
        {"std_block_time_secs", deviation(intervals, average)},
        {"avg_tx_per_block", transactions / static_cast<double>(n)},
        {"avg_block_size_bytes", bytes / static_cast<double>(n)},
        {"blocks_per_hour", average > 0 ? kSecondsPerHour / average : 0.0},
        {"estimated_tps", span > 0 ? transactions_besides_coinbases(blocks) / span : 0.0},
        {"difficulty_trend", oldest == 0 ? 1.0 : newest / oldest},
        {"fee_rate_p50_sat_byte", median_fee_rate},
        {"total_blocks_analyzed", n},
        {"chain_height", chain_height}};
}

ordered_json hashrate_estimate(std::span<const primitives::Block> blocks) {
    const auto n = blocks.size();
    if (n < 2) {
        return ordered_json{{"estimated_hashrate_hps", 0.0},
                            {"estimated_hashrate_human", "0 H/s"},
                            {"sample_blocks", n},
                            {"avg_block_time_secs", 0.0}};
    }
    const double average = mean(block_intervals(blocks));
    // Uses the newest block's difficulty with the mean interval of the window. Difficulty 2 and 60
    // seconds give 2 * 2^32 / 60, about 143165577, shown as "143.17 MH/s". With no positive
    // interval the estimate is 0.
    const double hps = average > 0 ? double(blocks.front().header.difficulty_target) *
                                         kHashesPerDifficulty / average
                                   : 0.0;
    return ordered_json{{"estimated_hashrate_hps", hps},
                        {"estimated_hashrate_human", format_hashrate(hps)},
                        {"sample_blocks", n},
                        {"avg_block_time_secs", average}};
}

std::string format_hashrate(double hashes_per_second) {
    static constexpr struct {
        // Must stay in descending order because the first scale reached is used. 1500 becomes
        // "1.50 KH/s", 999 falls through to "999.00 H/s", and anything past the largest unit stays
        // in TH/s.
        double scale;
        std::string_view unit;
    } kUnits[] = {{1e12, "TH/s"}, {1e9, "GH/s"}, {1e6, "MH/s"}, {1e3, "KH/s"}};
    for (const auto& unit : kUnits) {
        if (hashes_per_second >= unit.scale) {
            return fmt::format("{:.2f} {}", hashes_per_second / unit.scale, unit.unit);
        }
    }
    return fmt::format("{:.2f} H/s", hashes_per_second);
}

}  // namespace talyx::rpc::handlers
