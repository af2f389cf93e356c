/*
 * Answers each question about an anomaly kind, severity or threat level by using the enum's number
 * as an index into a constant table. The small lookup functions at the end go through the two
 * facts overloads or straight to the severity names. Nothing here changes at run time, and the
 * returned views point at string literals, so they stay valid for the whole program.
 */
#include <array>

#include <talyx/guard/anomaly_kind.hpp>

namespace talyx::guard {

namespace {

// One row per kind. Severity and level are set separately and need not agree: a difficulty drop is
// only a warning, yet raises the level to high.
struct KindFacts {
    std::string_view variant;
    std::string_view code;
    GuardSeverity severity;
    ThreatLevel level;
    std::string_view description;
};

// Rows must stand in the order of AnomalyKind, as nothing else links them: difficulty_drop_anomaly
// is number 5 and so reads the sixth row. A missing row would still compile and leave an empty
// last entry. The code is also part of the signed alert text, so changing one changes the message
// and the id made from it.
constexpr std::array<KindFacts, 11> kKinds{{
    {"RapidBlockProduction", "RAPID_BLOCKS", GuardSeverity::critical, ThreatLevel::critical,
     "Blocks are being produced significantly faster than normal. Possible 51% hashrate "
     "attack."},
    {"TimestampManipulation", "TS_MANIP", GuardSeverity::critical, ThreatLevel::high,
     "Block timestamps deviate anomalously. Possible timestamp manipulation attack."},
    {"DeepReorgDetected", "DEEP_REORG", GuardSeverity::critical, ThreatLevel::critical,
     "A deep chain reorganization has been detected. Chain integrity at risk."},
    {"MempoolFlooding", "MEMPOOL_FLOOD", GuardSeverity::warning, ThreatLevel::medium,
     "Mempool transaction count spiked abnormally. Possible DDoS or spam attack."},
    {"FeeMarketAnomaly", "FEE_ANOMALY", GuardSeverity::warning, ThreatLevel::medium,
     "Fee rates have dropped to near-zero. Possible coordinated fee manipulation."},
    {"DifficultyDropAnomaly", "DIFF_DROP", GuardSeverity::warning, ThreatLevel::high,
     "Network difficulty dropped unusually fast. Possible hashrate departure."},
    {"HashrateDominance", "HASH_DOMINANCE", GuardSeverity::critical, ThreatLevel::high,
     "A single entity may control an anomalous proportion of hashrate."},
    {"PeerDiversityLow", "PEER_LOW", GuardSeverity::warning, ThreatLevel::medium,
     "Node connected to suspiciously few peers. Possible eclipse attack."},
    {"TransactionAnomalySpike", "TX_SPIKE", GuardSeverity::info, ThreatLevel::low,
     "Unusual spike in transaction volume detected."},
    {"NetworkStall", "NET_STALL", GuardSeverity::critical, ThreatLevel::high,
     "Block production has stalled far beyond the expected interval."},
    {"SelfishMining", "SELFISH_MINING", GuardSeverity::critical, ThreatLevel::high,
     "Potential selfish mining: a peer is withholding and releasing blocks in bursts."},
}};

struct LevelFacts {
    std::string_view variant;
    std::string_view log_name;
    std::string_view emoji;
    std::string_view color;
};

// Indexed by ThreatLevel, from safe at 0 to critical at 4.
constexpr std::array<LevelFacts, 5> kLevels{{
    {"Safe", "SAFE", "🟢", "#4caf7d"},
    {"Low", "LOW", "🟡", "#8bc34a"},
    {"Medium", "MEDIUM", "🟠", "#faad14"},
    {"High", "HIGH", "🔴", "#ff9800"},
    {"Critical", "CRITICAL", "🚨", "#f44336"},
}};

// In the order of GuardSeverity.
constexpr std::array<std::string_view, 3> kSeverities{"Info", "Warning", "Critical"};

// The index is not checked, so the kind must be a declared enumerator.
const KindFacts& facts(AnomalyKind kind) {
    return kKinds[static_cast<std::size_t>(kind)];
}

const LevelFacts& facts(ThreatLevel level) {
    return kLevels[static_cast<std::size_t>(level)];
}

}  // namespace

std::string_view code(AnomalyKind kind) {
    return facts(kind).code;
}

GuardSeverity severity(AnomalyKind kind) {
    return facts(kind).severity;
}

ThreatLevel threat_level(AnomalyKind kind) {
    return facts(kind).level;
}

std::string_view description(AnomalyKind kind) {
    return facts(kind).description;
}

std::string_view variant_name(AnomalyKind kind) {
    return facts(kind).variant;
}

std::string_view variant_name(GuardSeverity severity) {
    return kSeverities[static_cast<std::size_t>(severity)];
}

std::string_view variant_name(ThreatLevel level) {
    return facts(level).variant;
}

std::string_view log_name(ThreatLevel level) {
    return facts(level).log_name;
}

std::string_view emoji(ThreatLevel level) {
    return facts(level).emoji;
}

std::string_view color(ThreatLevel level) {
    return facts(level).color;
}

// Critical, 4, becomes high, 3. Without the test for safe, 0 - 1 would wrap to 255 in the enum's
// byte, a level with no row in the table.
ThreatLevel one_step_down(ThreatLevel level) {
    return level == ThreatLevel::safe
               ? level
               : static_cast<ThreatLevel>(static_cast<std::uint8_t>(level) - 1);
}

}  // namespace talyx::guard
