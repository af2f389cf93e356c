/*
 * Compares the JSON of the `/guard` and `/talyx` routes with exact expected text, for no guard, an
 * empty one, one with three alerts and one with 210. The guards are opened once for the suite and
 * each test starts its own servers over them, so a test must leave a guard as it found it.
 * Expected bodies join what the guard made itself, read straight from it, with the fixed texts in
 * `Shown`. The longer lists are parsed instead, and only their counts and heights are compared.
 */
#include <cmath>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <talyx/guard/network_guard.hpp>
#include <talyx/testing/temp_dir.hpp>

#include "handlers/guard.hpp"
#include "handlers/talyxmind.hpp"
#include "http_test_support.hpp"

namespace talyx::rpc {
namespace {

using guard::AnomalyKind;
using guard::GuardAlert;
using guard::NetworkGuard;
using testing::HttpClient;
using testing::TestServer;

// What a view must write for one alert besides what the guard made (id, time, signature...).
struct Shown {
    std::string_view code;
    std::string_view kind;
    std::string_view severity;
    std::string_view level;
    std::uint64_t height;
    // Kept as text because the exact spelling is compared: 1e21 must appear as `1e+21`, and NaN,
    // which JSON cannot express, as `null`.
    std::string_view score;
    std::string_view details;
};

// Writes the bytes as a JSON array of decimal numbers without spaces, so 0x01 and 0xff become
// `[1,255]`.
std::string byte_array(std::span<const std::uint8_t> bytes) {
    return fmt::format("[{}]", fmt::join(bytes, ","));
}

// The alert as a record, keys in declaration order.
std::string record_text(const GuardAlert& alert, const Shown& shown) {
    // Doubled braces print as single ones. The texts are placed between the quotes as they are, so
    // the result matches only while descriptions and details hold nothing that JSON would escape.
    return fmt::format(
        R"({{"id":"{}","code":"{}","kind":"{}","severity":"{}","threat_level":"{}",)"
        R"("timestamp_unix":{},"block_height":{},"anomaly_score":{},"description":"{}",)"
        R"("details":"{}","signature":{},"signer_pubkey":{},"signer_address":"{}"}})",
        alert.id, shown.code, shown.kind, shown.severity, shown.level, alert.timestamp_unix,
        shown.height, shown.score, alert.description, shown.details,
        byte_array(alert.signature.bytes), byte_array(alert.signer_pubkey.bytes),
        alert.signer_address);
}

// The alert as a TalyxMind document member, keys in byte order and no signature.
std::string document_text(const GuardAlert& alert, const Shown& shown) {
    // The signer's key and address are left out along with the signature. The key order must be
    // kept by hand here when a member is added.
    return fmt::format(
        R"({{"anomaly_score":{},"block_height":{},"code":"{}","description":"{}",)"
        R"("details":"{}","id":"{}","kind":"{}","severity":"{}","threat_level":"{}",)"
        R"("timestamp_unix":{}}})",
        shown.score, shown.height, shown.code, alert.description, shown.details, alert.id,
        shown.kind, shown.severity, shown.level, alert.timestamp_unix);
}

// Each search starts one character after the previous match, so overlapping matches count as well:
// `aa` is found twice in `aaa`.
std::size_t count_of(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

constexpr std::string_view kNoGuard = R"({"error":"TalyxMind guard not active on this node"})";
constexpr std::string_view kEnabled =
    R"({"enabled":true,"note":"TalyxMind is a core security component and cannot be disabled",)"
    R"("status":"ok"})";
// The same text is expected with a guard and without one, so the answer must not depend on a
// guard's state.
constexpr std::string_view kConfig =
    R"({"detectors":{"consensus_drift_blocks":10,"invalid_signature_rate_max":0.01,)"
    R"("mempool_max_size":100000,"min_peers":3,"nonce_saturation_threshold":0.9,)"
    R"("orphan_rate_max":0.05,"rapid_blocks_secs":30,"timestamp_drift_secs":600},)"
    R"("features":{"anomaly_detection":true,"monitoring":true,"reinforcement_learning":true,)"
    R"("self_healing":true},"status":"ok"})";

// Guards built once for the suite: signing makes raising alerts slow.
class GuardViews : public ::testing::Test {
  protected:
    // GoogleTest calls this once, before the first test of the suite.
    static void SetUpTestSuite() {
        fresh_ = open_guard();
        // Oldest first: Info, Warning with a score that is not a number, Critical with a score
        // written in exponent form.
        small_ = open_guard();
        // The heights run 1, 0, 3, so the expected newest-first lists follow the order of raising.
        // Sorting by height would put height 1 ahead of height 0 and fail.
        raise(small_, AnomalyKind::transaction_anomaly_spike, 1, 4.5, "spike");
        raise(small_, AnomalyKind::mempool_flooding, 0, std::nan(""), "flood");
        raise(small_, AnomalyKind::rapid_block_production, 3, 1e21, "fast");
        // 210 alerts at heights 1 to 210: Warning and Critical up to 100, then Info except a
        // Critical at each multiple of 22.
        big_ = open_guard();
        // The multiples of 22 above 100 are 110, 132, 154, 176 and 198. The newest 100 alerts are
        // those at heights 111 to 210, so 110 falls just outside and four Criticals remain. A
        // total of 210 also exceeds the 200 alerts that one request may return, which makes that
        // cap visible.
        for (std::uint64_t height = 1; height <= kBigAlerts; ++height) {
            AnomalyKind kind = AnomalyKind::transaction_anomaly_spike;
            if (height <= 100) {
                kind = height % 2 == 0 ? AnomalyKind::mempool_flooding : AnomalyKind::network_stall;
            } else if (height % 22 == 0) {
                kind = AnomalyKind::rapid_block_production;
            }
            raise(big_, kind, height, 5.0, "big");
        }
    }

    // Releases the suite's references here instead of leaving them to static destruction at
    // program exit.
    static void TearDownTestSuite() {
        fresh_.reset();
        small_.reset();
        big_.reset();
    }

    // Gives the guard the shared, locked form that the server's services take, so a test can read
    // the same guard its server answers from.
    static guard::SharedGuard open_guard() {
        talyx::testing::TempDir dir;
        return std::make_shared<runtime::async::RwLock<NetworkGuard>>(
            NetworkGuard::open(dir.path()).value());
    }

    // `ASSERT_TRUE` returns only from the function it stands in, so an alert that fails ends this
    // call while the setup goes on to the next one. It also needs the return type to stay void.
    static void raise(const guard::SharedGuard& shared, AnomalyKind kind, std::uint64_t height,
                      double score, std::string details) {
        ASSERT_TRUE(shared->try_write().value()->raise_alert(kind, height, score, details));
    }

    // Index 0 is the alert raised last. Tests take ids, times and signatures from here, as these
    // cannot be written down in advance.
    static std::vector<GuardAlert> stored(const guard::SharedGuard& shared) {
        return shared->try_read().value()->recent_alerts(NetworkGuard::kMaxAlerts);
    }

    // A null pointer gives a server without a guard. Both handler sets are registered, so the two
    // families of routes answer from the same guard. The parameter is a copy of the caller's
    // pointer, so moving it on leaves the suite's own pointer in place.
    static TestServer serve(guard::SharedGuard shared) {
        testing::ServerOptions options;
        handlers::add_talyxmind_handlers(options.handlers);
        handlers::add_guard_handlers(options.handlers);
        options.services.guard = std::move(shared);
        return TestServer(std::move(options));
    }

    static constexpr std::uint64_t kBigAlerts = 210;
    // GoogleTest creates a new fixture object for each test, so the guards have to be static to
    // outlive a single one.
    static inline guard::SharedGuard fresh_;
    static inline guard::SharedGuard small_;
    static inline guard::SharedGuard big_;
};

// The `/talyx` documents still answer 200 and report the lack of a guard in `status`, with empty
// lists and no `limit` member. The `/guard` routes answer 404 with an error object instead.
// Configuration and enabling give their usual answers, as neither needs a guard.
TEST_F(GuardViews, WithoutAGuardTheDocumentsAreUnavailableAndTheRecords404) {
    auto server = serve(nullptr);
    HttpClient client(server.port());
    const std::vector<std::pair<std::string, std::string_view>> documents{
        {"/talyx/status",
         R"({"reason":"TalyxMind guard not initialized on this node","status":"unavailable"})"},
        {"/talyx/anomalies", R"({"anomalies":[],"count":0,"status":"unavailable"})"},
        {"/talyx/audit", R"({"count":0,"events":[],"status":"unavailable"})"},
        {"/talyx/config", kConfig},
    };
    for (const auto& [path, body] : documents) {
        auto answer = client.request("GET", path);
        EXPECT_EQ(answer.status, 200u) << path;
        EXPECT_EQ(answer.content_type, "application/json") << path;
        EXPECT_EQ(answer.body, body) << path;
    }
    EXPECT_EQ(client.request("POST", "/talyx/enable").body, kEnabled);
    for (const auto& path : {"/guard/status", "/guard/alerts", "/guard/alerts?limit=5"}) {
        auto answer = client.request("GET", path);
        EXPECT_EQ(answer.status, 404u) << path;
        EXPECT_EQ(answer.content_type, "application/json") << path;
        EXPECT_EQ(answer.body, kNoGuard) << path;
    }
}

TEST_F(GuardViews, AFreshGuardIsSafeWithEmptyLists) {
    auto server = serve(fresh_);
    HttpClient client(server.port());
    const auto& identity = fresh_->try_read().value()->identity();
    // Two lowercase digits for each byte, keeping a leading zero: 0x0a becomes `0a`.
    const std::string pubkey_hex = fmt::format("{:02x}", fmt::join(identity.public_key.bytes, ""));
    // Escapes such as `\xF0` are not processed in raw strings, so the pieces holding the emoji's
    // UTF-8 bytes are ordinary literals with escaped quotes. Adjacent literals are joined before
    // the `+` operators apply.
    EXPECT_EQ(client.request("GET", "/guard/status").body,
              R"({"active":true,"threat_level":"Safe","threat_color":"#4caf7d",)"
              "\"threat_emoji\":\"\xF0\x9F\x9F\xA2\",\"blocks_analyzed\":0,"
              R"("threats_detected":0,"cognitive_fingerprint_address":")" +
                  identity.address + R"(","cognitive_fingerprint_pubkey_hex":")" + pubkey_hex +
                  R"(","recent_alerts":[],"baseline_block_interval_mean":0.0,)"
                  R"("baseline_block_interval_std":1.0,"baseline_trained":false,)"
                  R"("peer_trusted_count":0,"peer_banned_count":0})");
    // Much the same figures as in `/guard/status`, but with sorted keys, added `health` and
    // `status` members, and a count of alerts in place of the list.
    EXPECT_EQ(client.request("GET", "/talyx/status").body,
              R"({"active":true,"active_alerts":0,"baseline_block_interval_mean":0.0,)"
              R"("baseline_block_interval_std":1.0,"baseline_trained":false,)"
              R"("blocks_analyzed":0,"cognitive_fingerprint_address":")" +
                  identity.address +
                  R"(","health":"nominal","peer_banned_count":0,"peer_trusted_count":0,)"
                  "\"status\":\"ok\",\"threat_color\":\"#4caf7d\",\"threat_emoji\":"
                  "\"\xF0\x9F\x9F\xA2\",\"threat_level\":\"Safe\",\"threats_detected\":0}");
    EXPECT_EQ(client.request("GET", "/guard/alerts").body, "[]");
    EXPECT_EQ(client.request("GET", "/talyx/anomalies").body,
              R"({"anomalies":[],"count":0,"limit":100,"status":"ok"})");
    EXPECT_EQ(client.request("GET", "/talyx/audit").body,
              R"({"count":0,"events":[],"limit":100,"status":"ok"})");
}

TEST_F(GuardViews, AlertsAreWrittenInBothFormsNewestFirst) {
    auto server = serve(small_);
    HttpClient client(server.port());
    const auto alerts = stored(small_);
    ASSERT_EQ(alerts.size(), 3u);
    // The three alerts cover each severity with its threat level: Critical stays Critical, Warning
    // becomes Medium and Info becomes Low.
    const Shown critical{"RAPID_BLOCKS", "RapidBlockProduction", "Critical", "Critical", 3, "1e+21",
                         "fast"};
    const Shown warning{"MEMPOOL_FLOOD", "MempoolFlooding", "Warning", "Medium", 0, "null",
                        "flood"};
    const Shown info{"TX_SPIKE", "TransactionAnomalySpike", "Info", "Low", 1, "4.5", "spike"};
    const std::string records = record_text(alerts[0], critical) + "," +
                                record_text(alerts[1], warning) + "," +
                                record_text(alerts[2], info);
    // A limit above the number of stored alerts is no error; all three come back.
    EXPECT_EQ(client.request("GET", "/guard/alerts?limit=50").body, "[" + records + "]");

    const auto& identity = small_->try_read().value()->identity();
    const std::string pubkey_hex = fmt::format("{:02x}", fmt::join(identity.public_key.bytes, ""));
    // `threats_detected` counts the Info alert too, while `blocks_analyzed` stays 0 because
    // raising an alert for a height does not analyze a block.
    EXPECT_EQ(client.request("GET", "/guard/status").body,
              R"({"active":true,"threat_level":"Critical","threat_color":"#f44336",)"
              "\"threat_emoji\":\"\xF0\x9F\x9A\xA8\",\"blocks_analyzed\":0,"
              R"("threats_detected":3,"cognitive_fingerprint_address":")" +
                  identity.address + R"(","cognitive_fingerprint_pubkey_hex":")" + pubkey_hex +
                  R"(","recent_alerts":[)" + records +
                  R"(],"baseline_block_interval_mean":0.0,"baseline_block_interval_std":1.0,)"
                  R"("baseline_trained":false,"peer_trusted_count":0,"peer_banned_count":0})");

    EXPECT_EQ(client.request("GET", "/talyx/anomalies").body,
              R"({"anomalies":[)" + document_text(alerts[0], critical) + "," +
                  document_text(alerts[1], warning) + "," + document_text(alerts[2], info) +
                  R"(],"count":3,"limit":100,"status":"ok"})");
    // The audit leaves out the Info alert, so its count is 2 where the anomalies have 3. Its
    // `limit` still reads 100, as it does not depend on how many events are found.
    EXPECT_EQ(client.request("GET", "/talyx/audit").body,
              R"({"count":2,"events":[)" + document_text(alerts[0], critical) + "," +
                  document_text(alerts[1], warning) + R"(],"limit":100,"status":"ok"})");
    // The health text stays fixed at the Critical level.
    EXPECT_EQ(client.request("GET", "/talyx/status").body,
              R"({"active":true,"active_alerts":3,"baseline_block_interval_mean":0.0,)"
              R"("baseline_block_interval_std":1.0,"baseline_trained":false,)"
              R"("blocks_analyzed":0,"cognitive_fingerprint_address":")" +
                  identity.address +
                  R"(","health":"nominal","peer_banned_count":0,"peer_trusted_count":0,)"
                  "\"status\":\"ok\",\"threat_color\":\"#f44336\",\"threat_emoji\":"
                  "\"\xF0\x9F\x9A\xA8\",\"threat_level\":\"Critical\",\"threats_detected\":3}");
}

TEST_F(GuardViews, TheListsReadOnlyTheNewestAlerts) {
    auto server = serve(big_);
    HttpClient client(server.port());
    // Collects the heights in list order, so comparing the result checks both which alerts were
    // chosen and how they are ordered. Each entry must have a `block_height`, since reading a
    // missing key of a const value is not allowed.
    const auto heights = [](const nlohmann::json& list) {
        std::vector<std::uint64_t> found;
        for (const auto& alert : list) {
            found.push_back(alert["block_height"].get<std::uint64_t>());
        }
        return found;
    };
    const auto anomalies = nlohmann::json::parse(client.request("GET", "/talyx/anomalies").body);
    EXPECT_EQ(anomalies["count"], 100);
    std::vector<std::uint64_t> newest;
    // Runs from 210 down to 111, which is exactly 100 heights.
    for (std::uint64_t height = kBigAlerts; height > kBigAlerts - 100; --height) {
        newest.push_back(height);
    }
    EXPECT_EQ(heights(anomalies["anomalies"]), newest);
    // Among the newest 100 only four are serious; the older Warnings and the Critical at 110
    // are never read.
    const auto audit = nlohmann::json::parse(client.request("GET", "/talyx/audit").body);
    // The newest 100 are taken first and filtered by severity afterwards. Filtering first would
    // also let in the alert at 110 and the serious ones up to height 100, giving a longer list.
    EXPECT_EQ(audit["count"], 4);
    EXPECT_EQ(audit["limit"], 100);
    EXPECT_EQ(heights(audit["events"]), (std::vector<std::uint64_t>{198, 176, 154, 132}));

    const auto summary = nlohmann::json::parse(client.request("GET", "/talyx/status").body);
    // The summary counts only the 10 newest alerts as active, the same number that `/guard/status`
    // lists, while `threats_detected` covers all 210.
    EXPECT_EQ(summary["active_alerts"], 10);
    EXPECT_EQ(summary["threats_detected"], kBigAlerts);
    const auto status = nlohmann::json::parse(client.request("GET", "/guard/status").body);
    EXPECT_EQ(heights(status["recent_alerts"]),
              std::vector<std::uint64_t>(newest.begin(), newest.begin() + 10));
    EXPECT_EQ(heights(nlohmann::json::parse(client.request("GET", "/guard/alerts?limit=5").body)),
              std::vector<std::uint64_t>(newest.begin(), newest.begin() + 5));
}

// No limit means 20 alerts, and larger ones are cut to 200: both 201 and the largest 64-bit value
// give 200 although 210 are stored. `offset` is ignored, so it neither skips alerts nor causes an
// error. A limit that cannot be parsed gives 400 even without a guard, where a valid one gives
// 404.
TEST_F(GuardViews, AlertLimitsAreReadBeforeTheGuardIsAsked) {
    struct Case {
        std::string query;
        unsigned status;
        std::size_t alerts;
    };
    const std::vector<Case> cases{
        {"", 200, 20},
        {"?limit=0", 200, 0},
        {"?limit=5", 200, 5},
        {"?limit=200", 200, 200},
        {"?limit=201", 200, 200},
        {"?limit=18446744073709551615", 200, 200},
        {"?offset=7&limit=5", 200, 5},
        {"?offset=7", 200, 20},
        {"?limit=-1", 400, 0},
        {"?limit=abc", 400, 0},
        {"?limit=18446744073709551616", 400, 0},
        {"?limit=1&limit=2", 400, 0},
    };
    auto with_guard = serve(big_);
    auto without_guard = serve(nullptr);
    HttpClient client(with_guard.port());
    HttpClient bare(without_guard.port());
    for (const auto& [query, status, alerts] : cases) {
        const auto answer = client.request("GET", "/guard/alerts" + query);
        const auto refused = bare.request("GET", "/guard/alerts" + query);
        EXPECT_EQ(answer.status, status) << query;
        // Both servers must refuse with the same text, which shows that the query fails before the
        // presence of a guard matters. There is no list to count in such an answer, so the rest is
        // skipped.
        if (status == 400) {
            EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8") << query;
            EXPECT_TRUE(answer.body.starts_with("Failed to deserialize query string: ")) << query;
            EXPECT_EQ(refused.status, 400u) << query;
            EXPECT_EQ(refused.body, answer.body) << query;
            continue;
        }
        // Each record holds this quoted key once, so counting it gives the number of alerts
        // without parsing the body.
        EXPECT_EQ(count_of(answer.body, R"("signer_address")"), alerts) << query;
        EXPECT_EQ(refused.status, 404u) << query;
        EXPECT_EQ(refused.body, kNoGuard) << query;
    }
}

// The request body asks for `enabled` to be false, yet the answer still says true, and a second
// call gives the same. The status text from before is compared whole, so a change to any figure in
// it would show.
TEST_F(GuardViews, EnablingChangesNothingAndIsALoopbackWrite) {
    auto server = serve(small_);
    HttpClient client(server.port());
    const auto before = client.request("GET", "/talyx/status").body;
    for (int i = 0; i < 2; ++i) {
        auto answer = client.request("POST", "/talyx/enable", {}, R"({"enabled":false})");
        EXPECT_EQ(answer.status, 200u);
        EXPECT_EQ(answer.body, kEnabled);
    }
    EXPECT_EQ(client.request("GET", "/talyx/status").body, before);
    EXPECT_EQ(client.request("GET", "/talyx/config").body, kConfig);
    // From here on the server treats its clients as coming from a remote address. The new client
    // connects after the switch: its write is refused with 403, while reading the configuration
    // remains open to it.
    server.serve_clients_as("203.0.113.9");
    HttpClient outsider(server.port());
    EXPECT_EQ(outsider.request("POST", "/talyx/enable").status, 403u);
    EXPECT_EQ(outsider.request("GET", "/talyx/config").status, 200u);
}

}  // namespace
}  // namespace talyx::rpc
