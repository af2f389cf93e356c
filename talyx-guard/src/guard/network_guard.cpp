/*
 * Turns a stream of blocks and pool sizes into signed alerts and one current threat level. A guard
 * starts in open, which loads or creates its signing identity. For each block, observe_block
 * updates the baselines, runs the detector and hands findings that score high enough to
 * raise_alert; observe_mempool judges the pool size without the detector. Both paths meet in
 * raise_alert, which may lift the level, restarts the quiet count and stores the alert in a
 * bounded list. Lowering the level is left to decay, which runs after blocks that raised nothing.
 */
#include <fmt/format.h>

#include <talyx/guard/network_guard.hpp>
#include <talyx/runtime/clock.hpp>
#include <talyx/runtime/log.hpp>

namespace talyx::guard {

namespace {

constexpr double kPoolZLimit = 6.0;

void log_banner(const GuardIdentity& identity) {
    TALYX_INFO("talyx_guard::guard",
               "╔══════════════════════════════════════════════════════════════╗");
    TALYX_INFO("talyx_guard::guard",
               "║              TalyxMind  —  Neural Network Guardian          ║");
    TALYX_INFO("talyx_guard::guard",
               "╚══════════════════════════════════════════════════════════════╝");
    TALYX_INFO("talyx_guard::guard", "  Cognitive fingerprint: {}", identity.address);
    TALYX_INFO("talyx_guard::guard",
               "  Signature scheme:      ML-DSA-87 (NIST Level 5, 256-bit PQ)");
    TALYX_INFO("talyx_guard::guard",
               "  Status:                ACTIVE — learning network behaviour");
    TALYX_INFO("talyx_guard::guard", "");
}

}  // namespace

std::expected<NetworkGuard, GuardError> NetworkGuard::open(const std::filesystem::path& data_dir) {
    auto identity = load_or_create_identity(data_dir);
    if (!identity) {
        return std::unexpected(std::move(identity).error());
    }
    // The banner reads the address, so it has to be logged before the identity is moved into the
    // guard.
    log_banner(*identity);
    return NetworkGuard(std::move(*identity));
}

NetworkGuard::NetworkGuard(GuardIdentity identity) : identity_(std::move(identity)) {}

std::vector<GuardAlert> NetworkGuard::observe_block(const primitives::Block& block,
                                                    std::uint64_t height) {
    ++blocks_analyzed_;
    ++blocks_since_alert_;
    const std::uint32_t timestamp = block.header.timestamp;
    const std::uint32_t target = block.header.difficulty_target;
    const auto tx_count = static_cast<std::uint64_t>(block.transactions.size());

    BlockObservation observation;
    observation.height = height;
    observation.tx_count = tx_count;
    observation.timestamp = timestamp;
    observation.difficulty_target = target;
    // The transaction and difficulty rules compare the block with what was learned before it.
    // Without these copies a spike would first pull the mean and the spread towards itself and
    // look smaller.
    const EwmaBaseline tx_count_before = tx_count_baseline_;
    const EwmaBaseline difficulty_change_before = difficulty_change_baseline_;
    if (!recent_blocks_.empty()) {
        const BlockPoint previous = recent_blocks_.back();
        // Signed 64-bit arithmetic lets a timestamp that goes backwards give a negative delta
        // instead of a huge unsigned one. Five seconds back gives -5, stored as an interval of 0;
        // the rule for backward steps still has both raw timestamps.
        const std::int64_t delta = std::int64_t{timestamp} - previous.timestamp;
        const double interval = static_cast<double>(std::max<std::int64_t>(delta, 0));
        interval_baseline_.update(interval);
        observation.interval_secs = interval;
        observation.prev_timestamp = previous.timestamp;
        observation.prev_difficulty_target = previous.difficulty_target;
    }
    tx_count_baseline_.update(static_cast<double>(tx_count));
    // A percentage change from a target of zero has no meaning, so such a block adds no sample.
    if (observation.prev_difficulty_target && *observation.prev_difficulty_target != 0) {
        difficulty_change_baseline_.update(
            difficulty_change_percent(*observation.prev_difficulty_target, target));
    }
    // Unlike the other two baselines, the interval baseline already includes this block.
    auto findings = detector_.check(
        observation, {interval_baseline_, tx_count_before, difficulty_change_before});

    // Added only now, because back() had to be the previous block until the observation was filled
    // in.
    recent_blocks_.push_back({timestamp, target});
    if (recent_blocks_.size() > kRecentBlocks) {
        recent_blocks_.pop_front();
    }

    std::vector<GuardAlert> raised;
    for (auto& finding : findings) {
        // Findings below kAlertScore are dropped before raise_alert, so they neither count as
        // threats nor restart the quiet count.
        if (finding.score < kAlertScore) {
            continue;
        }
        if (auto alert =
                raise_alert(finding.kind, height, finding.score, std::move(finding.details))) {
            raised.push_back(std::move(*alert));
        }
    }
    if (raised.empty()) {
        decay();
    }
    return raised;
}

// Goes down one level at a time and then restarts the count, so each further step needs a full
// quiet period of its own. With a limit of 50 the step comes on the 51st quiet block.
void NetworkGuard::decay() {
    if (blocks_since_alert_ <= kQuietBlocks || threat_level_ == ThreatLevel::safe) {
        return;
    }
    const ThreatLevel old_level = threat_level_;
    threat_level_ = one_step_down(threat_level_);
    TALYX_INFO("talyx_guard::guard", "{} TalyxMind threat decayed: {} → {}", emoji(threat_level_),
               log_name(old_level), log_name(threat_level_));
    blocks_since_alert_ = 0;
}

void NetworkGuard::observe_mempool(std::uint64_t pending) {
    const auto sample = static_cast<double>(pending);
    const EwmaBaseline before = mempool_baseline_;
    mempool_baseline_.update(sample);
    // Too few samples or no spread give no usable score. The sample has been learned by now either
    // way.
    if (before.count() < kLearningSamples || !before.has_spread()) {
        return;
    }
    const double z = before.z_score(sample);
    // Only a pool far above its mean counts; one that empties gives a negative score. The alert
    // belongs to no block, so its height is 0.
    if (z > kPoolZLimit) {
        (void)raise_alert(AnomalyKind::mempool_flooding, 0, z,
                          fmt::format("{} pending txs (baseline {:.0f}±{:.0f}, score {:.1f})",
                                      pending, before.mean(), before.std_dev(), z));
    }
}

std::optional<GuardAlert> NetworkGuard::raise_alert(AnomalyKind kind, std::uint64_t height,
                                                    double score, std::string details) {
    // The threat is counted and the quiet count restarted before signing, so both hold even if
    // signing fails and no alert is stored or returned.
    ++threats_detected_;
    const std::uint64_t milli = score_milli(score);
    blocks_since_alert_ = 0;
    const auto message = alert_signing_message(kind, height, milli);
    auto signature = identity_.keypair.sign(message);
    if (!signature) {
        TALYX_WARN("talyx_guard::guard", "TalyxMind failed to sign alert: {}",
                   signature.error().message());
        return std::nullopt;
    }
    // The qualifier is needed: inside the class the plain name finds the member threat_level()
    // instead of the free function. The level only rises here; a lower kind leaves it alone.
    const ThreatLevel level = guard::threat_level(kind);
    if (level > threat_level_) {
        TALYX_WARN("talyx_guard::guard", "{} TalyxMind threat elevated: {} → {}", emoji(level),
                   log_name(threat_level_), log_name(level));
        threat_level_ = level;
    }
    GuardAlert alert{.id = alert_id(message),
                     .code = std::string(code(kind)),
                     .kind = kind,
                     .severity = severity(kind),
                     .threat_level = level,
                     .timestamp_unix = runtime::unix_seconds(),
                     .block_height = height,
                     .anomaly_score = score,
                     .description = std::string(description(kind)),
                     .details = std::move(details),
                     .signature = std::move(*signature),
                     .signer_pubkey = identity_.public_key,
                     .signer_address = identity_.address};
    TALYX_WARN("talyx_guard::guard", "{} TalyxMind [{}] score={:.1f} h={}: {}", emoji(level),
               alert.code, score, height, alert.details);
    // Makes room before adding, so the list never grows past kMaxAlerts and the oldest alert goes
    // first.
    if (alerts_.size() >= kMaxAlerts) {
        alerts_.pop_front();
    }
    alerts_.push_back(alert);
    return alert;
}

// Newest first. The count is capped at the list's size, which keeps the end iterator in range.
std::vector<GuardAlert> NetworkGuard::recent_alerts(std::size_t count) const {
    const std::size_t taken = std::min(count, alerts_.size());
    return {alerts_.rbegin(), alerts_.rbegin() + static_cast<std::ptrdiff_t>(taken)};
}

}  // namespace talyx::guard
