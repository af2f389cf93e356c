#pragma once

#include <cstdint>
#include <string_view>

namespace talyx::guard {

// What a finding is about; the order is the kind's number. Five kinds have no rule that raises
// them yet; they still take part in every lookup and view.
enum class AnomalyKind : std::uint8_t {
    rapid_block_production,
    timestamp_manipulation,
    deep_reorg_detected,
    mempool_flooding,
    fee_market_anomaly,
    difficulty_drop_anomaly,
    hashrate_dominance,
    peer_diversity_low,
    transaction_anomaly_spike,
    network_stall,
    selfish_mining,
};

enum class GuardSeverity : std::uint8_t { info, warning, critical };

// Ordered: a higher value is a graver level.
enum class ThreatLevel : std::uint8_t { safe, low, medium, high, critical };

// "RAPID_BLOCKS", "TS_MANIP", ...: the short code of alerts and log lines.
std::string_view code(AnomalyKind kind);
GuardSeverity severity(AnomalyKind kind);
// The level an alert of this kind raises the guard to.
ThreatLevel threat_level(AnomalyKind kind);
std::string_view description(AnomalyKind kind);

// The variant names of the JSON forms: "RapidBlockProduction", "Warning", "Critical", ...
std::string_view variant_name(AnomalyKind kind);
std::string_view variant_name(GuardSeverity severity);
std::string_view variant_name(ThreatLevel level);

// "SAFE", "LOW", ...: the level's name in log lines.
std::string_view log_name(ThreatLevel level);
// One four-byte character per level.
std::string_view emoji(ThreatLevel level);
// "#rrggbb".
std::string_view color(ThreatLevel level);

// The next lower level; Safe stays Safe.
ThreatLevel one_step_down(ThreatLevel level);

}  // namespace talyx::guard
