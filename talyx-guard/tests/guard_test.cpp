// The guard over streams of blocks and pool sizes: which rules fire, how the threat level rises
// and decays, and what an alert carries.

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/crypto/signature.hpp>
#include <talyx/guard/guard_json.hpp>
#include <talyx/primitives/sha256.hpp>
#include <talyx/runtime/hex.hpp>
#include <talyx/testing/log_capture.hpp>

#include "guard_test_support.hpp"

namespace talyx::guard {
namespace {

using testing::block_at;
using testing::fixed_guard;

constexpr std::uint32_t kStart = 1'700'000'000;
constexpr std::uint32_t kSpacing = 30;

// Feeds `count` steady blocks (30 s apart, `tx_count` transactions, one target) from `height`
// on; returns every alert they raised.
std::vector<GuardAlert> steady_blocks(NetworkGuard& guard, std::uint64_t& height, int count,
                                      std::size_t tx_count = 10) {
    std::vector<GuardAlert> alerts;
    for (int i = 0; i < count; ++i) {
        // The height belongs to the caller and the timestamp is computed from it, so a second call
        // carries on 30 s after the last block and adds no odd interval of its own.
        ++height;
        auto raised = guard.observe_block(
            block_at(kStart + static_cast<std::uint32_t>(height) * kSpacing, tx_count), height);
        alerts.insert(alerts.end(), raised.begin(), raised.end());
    }
    return alerts;
}

// Keeps the order of the alerts, so a comparison checks the sequence as well as the kinds.
std::vector<std::string> codes(const std::vector<GuardAlert>& alerts) {
    std::vector<std::string> out;
    out.reserve(alerts.size());
    for (const auto& alert : alerts) {
        out.push_back(alert.code);
    }
    return out;
}

// Even 5000 transactions and a target of 1 pass, as there is nothing yet to compare them with. The
// interval mean stays 0 because a single block has no interval.
TEST(NetworkGuard, TheFirstBlockGivesNoFinding) {
    auto guard = fixed_guard();
    EXPECT_TRUE(guard.observe_block(block_at(kStart, 5000, 1), 1).empty());
    EXPECT_EQ(guard.blocks_analyzed(), 1u);
    EXPECT_EQ(guard.status().baseline_block_interval_mean, 0.0);
}

TEST(NetworkGuard, ATransactionSpikeFiresOnceThirtyBlocksWereLearned) {
    // The spike is judged by the baseline from before it. After 29 blocks that holds 29 samples,
    // one too few, so the spike passes; with 30 it fires.
    for (int steady : {29, 30, 40}) {
        SCOPED_TRACE(steady);
        auto guard = fixed_guard();
        std::uint64_t height = 0;
        EXPECT_TRUE(steady_blocks(guard, height, steady).empty());
        const auto spike = steady_blocks(guard, height, 1, 1000);
        if (steady < 30) {
            EXPECT_TRUE(spike.empty());
        } else {
            ASSERT_EQ(codes(spike), std::vector<std::string>{"TX_SPIKE"});
            // The mean still reads 10.0 because the spike is not in it yet. The prefix stops at
            // the ± because the spread differs between 30 and 40 steady blocks.
            EXPECT_TRUE(spike[0].details.starts_with("1000 txs in block (baseline 10.0±"))
                << spike[0].details;
            EXPECT_EQ(guard.threat_level(), ThreatLevel::low);
        }
    }
}

// The 41st block keeps the 30 s spacing and the 10 transactions, so the halved target is the only
// change and DIFF_DROP must be the only alert. The 40 blocks before it taught 39 changes of 0 %.
TEST(NetworkGuard, ADifficultyDropFiresAgainstWhatWasLearnedBeforeIt) {
    auto guard = fixed_guard();
    std::uint64_t height = 0;
    EXPECT_TRUE(steady_blocks(guard, height, 40).empty());
    ++height;
    const auto alerts =
        guard.observe_block(block_at(kStart + 41 * kSpacing, 10, 0x1d00ffff / 2), height);
    ASSERT_EQ(codes(alerts), std::vector<std::string>{"DIFF_DROP"});
    EXPECT_TRUE(alerts[0].details.starts_with("Difficulty changed 50.0% at height 41"))
        << alerts[0].details;
    EXPECT_EQ(guard.threat_level(), ThreatLevel::high);
}

TEST(NetworkGuard, APoolFloodFiresWithHeightZeroAndASteadyPoolStaysQuiet) {
    auto guard = fixed_guard();
    for (int i = 0; i < 40; ++i) {
        guard.observe_mempool(100);
    }
    EXPECT_EQ(guard.threats_detected(), 0u);
    guard.observe_mempool(5000);
    const auto alerts = guard.recent_alerts(5);
    ASSERT_EQ(codes(alerts), std::vector<std::string>{"MEMPOOL_FLOOD"});
    EXPECT_EQ(alerts[0].block_height, 0u);
    // The ±0 is rounding: the spread has shrunk below 0.5 but is not gone, or observe_mempool
    // would have returned without an alert.
    EXPECT_TRUE(alerts[0].details.starts_with("5000 pending txs (baseline 100±0, score "))
        << alerts[0].details;
    EXPECT_EQ(guard.threat_level(), ThreatLevel::medium);
}

// Over 200 equal blocks the spreads keep shrinking, and that alone must not make a normal block
// look unusual.
TEST(NetworkGuard, SteadyBlocksRaiseNothing) {
    auto guard = fixed_guard();
    std::uint64_t height = 0;
    EXPECT_TRUE(steady_blocks(guard, height, 200).empty());
    EXPECT_EQ(guard.threats_detected(), 0u);
    EXPECT_TRUE(guard.status().baseline_trained);
}

TEST(NetworkGuard, TheThreatLevelDecaysOneStepPerFiftyOneQuietBlocks) {
    auto guard = fixed_guard();
    std::uint64_t height = 0;
    ASSERT_TRUE(guard.raise_alert(AnomalyKind::rapid_block_production, 1, 5.0, "test"));
    EXPECT_EQ(guard.threat_level(), ThreatLevel::critical);
    // The limit is strict: 50 quiet blocks change nothing and the 51st lowers the level.
    steady_blocks(guard, height, 50);
    EXPECT_EQ(guard.threat_level(), ThreatLevel::critical);
    steady_blocks(guard, height, 1);
    EXPECT_EQ(guard.threat_level(), ThreatLevel::high);
    // Of these 152 blocks, the 51st lowers the level to medium and the 102nd to low. The other 50
    // are one short of the next step, which the single block below completes.
    steady_blocks(guard, height, 152);
    EXPECT_EQ(guard.threat_level(), ThreatLevel::low);
    steady_blocks(guard, height, 1);
    EXPECT_EQ(guard.threat_level(), ThreatLevel::safe);
}

TEST(NetworkGuard, APoolAlertRestartsTheQuietCount) {
    auto guard = fixed_guard();
    // 31 samples train the pool baseline, so that the jump to 5000 later on is judged at all.
    for (int i = 0; i < 31; ++i) {
        guard.observe_mempool(100);
    }
    std::uint64_t height = 0;
    ASSERT_TRUE(guard.raise_alert(AnomalyKind::rapid_block_production, 1, 5.0, "test"));
    steady_blocks(guard, height, 40);
    guard.observe_mempool(5000);
    ASSERT_EQ(guard.threats_detected(), 2u);
    // Without the restart the level would fall on the 11th of these blocks, since 40 had already
    // passed. The pool alert sets the count back to zero, so all 50 go by without a step. Its own
    // medium level does not pull critical down either.
    steady_blocks(guard, height, 50);
    EXPECT_EQ(guard.threat_level(), ThreatLevel::critical);
    steady_blocks(guard, height, 1);
    EXPECT_EQ(guard.threat_level(), ThreatLevel::high);
}

TEST(NetworkGuard, EachRiseIsLoggedOnceAndALowerKindLeavesTheLevel) {
    // Capture has to start before the alerts are raised, or their lines would be missing from the
    // text.
    talyx::testing::LogCapture log(runtime::log::Level::warn);
    auto guard = fixed_guard();
    ASSERT_TRUE(guard.raise_alert(AnomalyKind::network_stall, 1, 5.0, "a"));
    ASSERT_TRUE(guard.raise_alert(AnomalyKind::network_stall, 2, 5.0, "b"));
    ASSERT_TRUE(guard.raise_alert(AnomalyKind::transaction_anomaly_spike, 3, 7.0, "c"));
    EXPECT_EQ(guard.threat_level(), ThreatLevel::high);
    ASSERT_TRUE(guard.raise_alert(AnomalyKind::rapid_block_production, 4, 5.0, "d"));
    const std::string text = log.text();
    auto count = [&](const std::string& needle) {
        std::size_t found = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
            ++found;
        }
        return found;
    };
    // Four alerts give two rises: the second stall meets a level that is already high, and the
    // spike is only low. The emoji in a rise line is that of the new level.
    EXPECT_EQ(count("TalyxMind threat elevated"), 2u) << text;
    EXPECT_EQ(count("🔴 TalyxMind threat elevated: SAFE → HIGH"), 1u) << text;
    EXPECT_EQ(count("🚨 TalyxMind threat elevated: HIGH → CRITICAL"), 1u) << text;
    // Every alert still gets its own line, even if it leaves the level unchanged.
    EXPECT_EQ(count("🔴 TalyxMind [NET_STALL] score=5.0 h=2: b"), 1u) << text;
}

// This text is what gets signed and hashed into the id, so changing any byte of the layout would
// break the check of signatures made before. Height and score are padded to 20 digits, the width
// of the largest 64-bit value. The length is 21 for the prefix, 8 for the code and 22 for each of
// the two number fields, 73 in all.
TEST(GuardAlert, TheSignedMessageOfATimestampAlert) {
    const auto message =
        alert_signing_message(AnomalyKind::timestamp_manipulation, 1234, score_milli(10.0));
    const std::string expected =
        "talyx-guard-alert:v1:TS_MANIP:h00000000000000001234:s00000000000000010000";
    EXPECT_EQ(message.size(), 73u);
    EXPECT_EQ(std::string(message.begin(), message.end()), expected);
}

// Thousandths are cut off, not rounded: 3.14159 gives 3141, not 3142. Negative scores and NaN
// become 0, and values too large stop at the maximum, because casting a double outside the
// target's range is undefined in C++.
TEST(GuardAlert, ScoresInThousandthsSaturate) {
    const std::vector<std::pair<double, std::uint64_t>> cases = {
        {3.14159, 3141},
        {10.0, 10000},
        {-2.5, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {1e300, std::numeric_limits<std::uint64_t>::max()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& [score, milli] : cases) {
        SCOPED_TRACE(score);
        EXPECT_EQ(score_milli(score), milli);
    }
}

TEST(GuardAlert, AnAlertIsSignedByTheGuardAndNamedByItsMessage) {
    auto guard = fixed_guard();
    const auto alert =
        guard.raise_alert(AnomalyKind::transaction_anomaly_spike, 77, 3.14159, "spike");
    ASSERT_TRUE(alert);
    // The expected message is rebuilt from 3141, the score in thousandths, so the test also shows
    // that the signature covers the converted score and not the double.
    const auto message = alert_signing_message(AnomalyKind::transaction_anomaly_spike, 77, 3141);
    EXPECT_TRUE(std::string(message.begin(), message.end()).ends_with(":s00000000000000003141"));
    const auto digest = primitives::sha256::hash(message);
    // The id is the first 8 of the digest's 32 bytes, written as 16 hex digits.
    EXPECT_EQ(alert->id, runtime::to_hex(std::span(digest).first(8)));
    EXPECT_TRUE(
        crypto::verify_signature(message, alert->signature.bytes, alert->signer_pubkey.bytes));
    EXPECT_EQ(alert->signer_pubkey, guard.identity().public_key);
    EXPECT_EQ(alert->signer_address, guard.identity().address);
    EXPECT_EQ(alert->code, "TX_SPIKE");
    EXPECT_EQ(alert->severity, GuardSeverity::info);
    EXPECT_EQ(alert->threat_level, ThreatLevel::low);
    EXPECT_EQ(alert->description, "Unusual spike in transaction volume detected.");
    // The same kind, height and score give the same message, so the same id.
    EXPECT_EQ(guard.raise_alert(AnomalyKind::transaction_anomaly_spike, 77, 3.14159, "again")->id,
              alert->id);
}

// Asking for 5000 also checks that the request is cut to what is stored. Alerts come newest first,
// so 1001 leads and 2 is last, height 1 having been pushed out. The threat counter is not bounded
// by the list and still shows 1001.
TEST(GuardAlert, TheThousandAndFirstAlertPushesOutTheOldest) {
    auto guard = fixed_guard();
    for (std::uint64_t height = 1; height <= 1001; ++height) {
        ASSERT_TRUE(guard.raise_alert(AnomalyKind::network_stall, height, 4.0, "stall"));
    }
    const auto all = guard.recent_alerts(5000);
    ASSERT_EQ(all.size(), 1000u);
    EXPECT_EQ(all.front().block_height, 1001u);
    EXPECT_EQ(all.back().block_height, 2u);
    EXPECT_EQ(guard.threats_detected(), 1001u);
}

// ordered_json keeps the order of insertion, while the default json type sorts its keys and would
// hide a changed order.
std::vector<std::string> keys(const nlohmann::ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& item : object.items()) {
        out.push_back(item.key());
    }
    return out;
}

TEST(GuardJson, StatusAndAlertKeepTheirKeyOrderAndLevelTexts) {
    auto guard = fixed_guard();
    ASSERT_TRUE(guard.raise_alert(AnomalyKind::rapid_block_production, 9, 7.5, "fast"));
    const auto status = to_json(guard.status());
    EXPECT_EQ(
        keys(status),
        (std::vector<std::string>{
            "active", "threat_level", "threat_color", "threat_emoji", "blocks_analyzed",
            "threats_detected", "cognitive_fingerprint_address", "cognitive_fingerprint_pubkey_hex",
            "recent_alerts", "baseline_block_interval_mean", "baseline_block_interval_std",
            "baseline_trained", "peer_trusted_count", "peer_banned_count"}));
    // JSON uses "Critical" where the log writes "CRITICAL"; the two texts are separate and readers
    // of the JSON depend on this one.
    EXPECT_EQ(status["threat_level"], "Critical");
    EXPECT_EQ(status["threat_color"], "#f44336");
    EXPECT_EQ(status["threat_emoji"].get<std::string>(), "\xF0\x9F\x9A\xA8");
    // The status holds the key as hex text, two digits for each of its 2592 bytes.
    // get<std::string>() is needed because size() on a JSON string value returns 1.
    EXPECT_EQ(status["cognitive_fingerprint_pubkey_hex"].get<std::string>().size(), 5184u);
    EXPECT_EQ(status["peer_trusted_count"], 0);
    const auto& alert = status["recent_alerts"][0];
    EXPECT_EQ(keys(alert), (std::vector<std::string>{
                               "id", "code", "kind", "severity", "threat_level", "timestamp_unix",
                               "block_height", "anomaly_score", "description", "details",
                               "signature", "signer_pubkey", "signer_address"}));
    EXPECT_EQ(alert["kind"], "RapidBlockProduction");
    EXPECT_EQ(alert["severity"], "Critical");
    // In an alert, signature and key are arrays with one element per byte, so size() gives the
    // ML-DSA-87 lengths directly.
    EXPECT_EQ(alert["signature"].size(), 4627u);
    EXPECT_EQ(alert["signer_pubkey"].size(), 2592u);
}

// Four bytes in all leave no room for a variation selector or a second character after the emoji.
// In UTF-8, 0xF0 can only begin a four-byte sequence.
TEST(ThreatLevel, EveryEmojiIsOneFourByteCharacter) {
    for (auto level : {ThreatLevel::safe, ThreatLevel::low, ThreatLevel::medium, ThreatLevel::high,
                       ThreatLevel::critical}) {
        SCOPED_TRACE(log_name(level));
        EXPECT_EQ(emoji(level).size(), 4u);
        // The cast matters where char is signed: 0xF0 would then read as -16 and never match.
        EXPECT_EQ(static_cast<unsigned char>(emoji(level)[0]), 0xF0u);
        // Seven characters fit a # and six hex digits, as in "#f44336".
        EXPECT_EQ(color(level).size(), 7u);
    }
}

}  // namespace
}  // namespace talyx::guard
