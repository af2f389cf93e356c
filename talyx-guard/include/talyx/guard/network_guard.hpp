#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <talyx/guard/anomaly_kind.hpp>
#include <talyx/guard/block_detector.hpp>
#include <talyx/guard/ewma_baseline.hpp>
#include <talyx/guard/guard_alert.hpp>
#include <talyx/guard/guard_error.hpp>
#include <talyx/guard/guard_identity.hpp>
#include <talyx/primitives/block.hpp>

namespace talyx::guard {

// What the guard's views show.
struct GuardStatus {
    bool active = true;
    ThreatLevel threat_level = ThreatLevel::safe;
    std::string threat_color;
    std::string threat_emoji;
    std::uint64_t blocks_analyzed = 0;
    std::uint64_t threats_detected = 0;
    std::string cognitive_fingerprint_address;
    std::string cognitive_fingerprint_pubkey_hex;
    // Newest first.
    std::vector<GuardAlert> recent_alerts;
    double baseline_block_interval_mean = 0.0;
    double baseline_block_interval_std = 0.0;
    bool baseline_trained = false;
    std::uint64_t peer_trusted_count = 0;
    std::uint64_t peer_banned_count = 0;
};

// Learns the chain's normal behaviour from the blocks and pool sizes it is shown and turns what
// stands out into signed alerts with a threat level that rises with them and decays when the
// chain is quiet. It only observes: nothing it finds holds a block back.
class NetworkGuard {
  public:
    static constexpr std::size_t kMaxAlerts = 1000;
    static constexpr std::size_t kRecentBlocks = 128;
    static constexpr std::size_t kStatusAlerts = 10;
    // Findings scoring less are dropped.
    static constexpr double kAlertScore = 3.0;
    // The level falls one step after more quiet blocks than this.
    static constexpr std::uint64_t kQuietBlocks = 50;

    // Loads or creates the identity in the data directory and logs the guard's banner.
    static std::expected<NetworkGuard, GuardError> open(const std::filesystem::path& data_dir);

    explicit NetworkGuard(GuardIdentity identity);

    // Learns from the block and returns the alerts raised for it, in the order raised.
    std::vector<GuardAlert> observe_block(const primitives::Block& block, std::uint64_t height);
    // Learns from the pool's transaction count; an alert it raises is only kept.
    void observe_mempool(std::uint64_t pending);

    // Signs and keeps an alert; nothing when signing failed.
    std::optional<GuardAlert> raise_alert(AnomalyKind kind, std::uint64_t height, double score,
                                          std::string details);

    // Copies of the newest alerts, newest first.
    std::vector<GuardAlert> recent_alerts(std::size_t count) const;
    GuardStatus status() const;

    ThreatLevel threat_level() const { return threat_level_; }
    std::uint64_t blocks_analyzed() const { return blocks_analyzed_; }
    std::uint64_t threats_detected() const { return threats_detected_; }
    const GuardIdentity& identity() const { return identity_; }

  private:
    struct BlockPoint {
        std::uint32_t timestamp;
        std::uint32_t difficulty_target;
    };

    void decay();

    GuardIdentity identity_;
    BlockDetector detector_;
    std::deque<GuardAlert> alerts_;
    std::deque<BlockPoint> recent_blocks_;
    EwmaBaseline interval_baseline_{0.08};
    EwmaBaseline tx_count_baseline_{0.05};
    EwmaBaseline difficulty_change_baseline_{0.1};
    EwmaBaseline mempool_baseline_{0.15};
    std::uint64_t blocks_analyzed_ = 0;
    std::uint64_t threats_detected_ = 0;
    std::uint64_t blocks_since_alert_ = 0;
    ThreatLevel threat_level_ = ThreatLevel::safe;
};

}  // namespace talyx::guard
