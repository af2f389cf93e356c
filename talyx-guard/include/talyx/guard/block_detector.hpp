#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <talyx/guard/anomaly_kind.hpp>
#include <talyx/guard/ewma_baseline.hpp>

namespace talyx::guard {

// One observed block next to the one observed before it.
struct BlockObservation {
    // Seconds since the previous block, never negative; nothing for the first block.
    std::optional<double> interval_secs;
    std::optional<std::uint32_t> prev_timestamp;
    std::optional<std::uint32_t> prev_difficulty_target;
    std::uint64_t height = 0;
    std::uint64_t tx_count = 0;
    std::uint32_t timestamp = 0;
    // The compact form taken as a plain number.
    std::uint32_t difficulty_target = 0;
};

struct BlockFinding {
    std::string details;
    double score = 0.0;
    AnomalyKind kind = AnomalyKind::rapid_block_production;
};

// The baselines a block is judged against. The interval rules read the interval baseline after
// this block's interval was folded in; the transaction and difficulty rules read copies taken
// before their sample was folded in, since a baseline that already holds the sample can never
// be far enough from it to fire.
struct BlockBaselines {
    const EwmaBaseline& interval;
    const EwmaBaseline& tx_count_before;
    const EwmaBaseline& difficulty_change_before;
};

// The interval, transaction and pool rules stay silent until their baseline holds this many
// samples.
inline constexpr std::uint64_t kLearningSamples = 30;

// How far the difficulty moved, in percent of the previous one; a rise counts like a fall. The
// previous target must not be 0.
double difficulty_change_percent(std::uint32_t previous, std::uint32_t current);

// The per-block rules, in order: rapid blocks or a stall, timestamp jumps, a difficulty drop and
// a transaction spike. Remembers how many rapid blocks came in a row.
class BlockDetector {
  public:
    std::vector<BlockFinding> check(const BlockObservation& observation,
                                    const BlockBaselines& baselines);

    std::uint32_t consecutive_rapid() const { return consecutive_rapid_; }

  private:
    void check_interval(const BlockObservation& observation, const EwmaBaseline& interval,
                        std::vector<BlockFinding>& findings);

    std::uint32_t consecutive_rapid_ = 0;
};

}  // namespace talyx::guard
