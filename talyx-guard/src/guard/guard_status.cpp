/*
 * Builds a by-value snapshot of the guard: level texts are copied into strings and the public key
 * is turned into hex, so the result stays as it was while later blocks arrive.
 */
#include <talyx/guard/network_guard.hpp>
#include <talyx/runtime/hex.hpp>

namespace talyx::guard {

// baseline_trained counts intervals, not blocks. The first block has no predecessor and adds no
// interval, so the flag needs one block more than kLearningSamples.
GuardStatus NetworkGuard::status() const {
    // No peer trust scores are recorded, so no peer counts as trusted or banned.
    return GuardStatus{
        .active = true,
        .threat_level = threat_level_,
        .threat_color = std::string(color(threat_level_)),
        .threat_emoji = std::string(emoji(threat_level_)),
        .blocks_analyzed = blocks_analyzed_,
        .threats_detected = threats_detected_,
        .cognitive_fingerprint_address = identity_.address,
        .cognitive_fingerprint_pubkey_hex = runtime::to_hex(identity_.public_key.bytes),
        .recent_alerts = recent_alerts(kStatusAlerts),
        .baseline_block_interval_mean = interval_baseline_.mean(),
        .baseline_block_interval_std = interval_baseline_.std_dev(),
        .baseline_trained = interval_baseline_.count() >= kLearningSamples,
        .peer_trusted_count = 0,
        .peer_banned_count = 0,
    };
}

}  // namespace talyx::guard
