#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <talyx/guard/anomaly_kind.hpp>
#include <talyx/primitives/keys.hpp>

namespace talyx::guard {

// One finding, signed by the guard's identity. Stored alerts never change.
struct GuardAlert {
    // First 8 bytes of the SHA-256 of the signed message, in hex.
    std::string id;
    std::string code;
    AnomalyKind kind = AnomalyKind::rapid_block_production;
    GuardSeverity severity = GuardSeverity::info;
    // The kind's level, not the guard's level at the time.
    ThreatLevel threat_level = ThreatLevel::safe;
    std::uint64_t timestamp_unix = 0;
    // 0 for alerts about the pool.
    std::uint64_t block_height = 0;
    double anomaly_score = 0.0;
    std::string description;
    std::string details;
    primitives::Signature signature;
    primitives::PublicKey signer_pubkey;
    std::string signer_address;
};

// The score in thousandths, as signed: the fraction cut off, negative scores and NaN 0, scores
// beyond the range the largest value.
std::uint64_t score_milli(double score);

// "talyx-guard-alert:v1:" then "{code}:h{height:020}:s{score_milli:020}".
std::vector<std::uint8_t> alert_signing_message(AnomalyKind kind, std::uint64_t height,
                                                std::uint64_t score_milli);

// The alert id of a signed message.
std::string alert_id(std::span<const std::uint8_t> message);

}  // namespace talyx::guard
