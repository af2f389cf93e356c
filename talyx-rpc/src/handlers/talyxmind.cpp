/*
 * Builds the "/talyx" documents, some from the guard's state and some from constants. The status,
 * anomaly and audit handlers first test for a guard, then copy what they need under its read lock
 * and render it once the lock is gone. The two alert lists share newest_alerts and alert_object,
 * so they start from the same kind of read and show an alert in the same form. The enable and
 * configuration handlers use neither the context nor the request.
 */
#include "handlers/talyxmind.hpp"

#include <nlohmann/json.hpp>

#include <talyx/guard/anomaly_kind.hpp>
#include <talyx/guard/network_guard.hpp>

namespace talyx::rpc::handlers {

namespace {

using boost::asio::awaitable;
// Objects of this kind keep their keys sorted by bytes.
using nlohmann::json;

// The alerts read for the anomaly and audit lists; the audit filters only these.
constexpr std::size_t kAlertsRead = 100;

HttpResponse answer(const json& document) {
    return HttpResponse::json(200, document.dump());
}

// Shared by both lists, so a field added here appears in each of them. The braces become a JSON
// object only because every entry is a pair that starts with a string; one entry of another shape
// would turn the whole into an array.
json alert_object(const guard::GuardAlert& alert) {
    return {
        {"anomaly_score", alert.anomaly_score},
        {"block_height", alert.block_height},
        {"code", alert.code},
        {"description", alert.description},
        {"details", alert.details},
        {"id", alert.id},
        {"kind", guard::variant_name(alert.kind)},
        {"severity", guard::variant_name(alert.severity)},
        {"threat_level", guard::variant_name(alert.threat_level)},
        {"timestamp_unix", alert.timestamp_unix},
    };
}

// The lock lives as long as this coroutine's local, so it is released before the caller starts to
// render. The caller must have checked that the guard is present, since it is dereferenced here at
// once.
awaitable<std::vector<guard::GuardAlert>> newest_alerts(const guard::SharedGuard& shared) {
    auto guard = co_await shared->read();
    co_return guard->recent_alerts(kAlertsRead);
}

awaitable<HttpResponse> talyx_status(const HandlerContext& context, const HttpRequest&,
                                     const PathParams&) {
    if (!context.guard) {
        co_return answer({{"reason", "TalyxMind guard not initialized on this node"},
                          {"status", "unavailable"}});
    }
    // Declared outside the scope so that the copy survives the lock and the long document below is
    // built without holding it.
    guard::GuardStatus status;
    {
        auto guard = co_await context.guard->read();
        status = guard->status();
    }
    co_return answer({
        {"active", status.active},
        {"active_alerts", status.recent_alerts.size()},
        {"baseline_block_interval_mean", status.baseline_block_interval_mean},
        {"baseline_block_interval_std", status.baseline_block_interval_std},
        {"baseline_trained", status.baseline_trained},
        {"blocks_analyzed", status.blocks_analyzed},
        {"cognitive_fingerprint_address", status.cognitive_fingerprint_address},
        // A fixed text: the threat level carries the judgement.
        {"health", "nominal"},
        {"peer_banned_count", status.peer_banned_count},
        {"peer_trusted_count", status.peer_trusted_count},
        {"status", "ok"},
        {"threat_color", status.threat_color},
        {"threat_emoji", status.threat_emoji},
        {"threat_level", guard::variant_name(status.threat_level)},
        {"threats_detected", status.threats_detected},
    });
}

awaitable<HttpResponse> talyx_anomalies(const HandlerContext& context, const HttpRequest&,
                                        const PathParams&) {
    if (!context.guard) {
        // Keeps the list and the count, so a client can read both without first looking at the
        // status. The limit is left out, as nothing was read.
        co_return answer({{"anomalies", json::array()}, {"count", 0}, {"status", "unavailable"}});
    }
    const auto alerts = co_await newest_alerts(context.guard);
    auto objects = json::array();
    for (const auto& alert : alerts) {
        objects.push_back(alert_object(alert));
    }
    // Taken before the array is moved into the answer, where its size could no longer be relied
    // on.
    const auto count = objects.size();
    co_return answer({{"anomalies", std::move(objects)},
                      {"count", count},
                      {"limit", kAlertsRead},
                      {"status", "ok"}});
}

awaitable<HttpResponse> talyx_audit(const HandlerContext& context, const HttpRequest&,
                                    const PathParams&) {
    if (!context.guard) {
        co_return answer({{"count", 0}, {"events", json::array()}, {"status", "unavailable"}});
    }
    const auto alerts = co_await newest_alerts(context.guard);
    auto events = json::array();
    for (const auto& alert : alerts) {
        // Only the info severity is dropped; every other severity is kept, in the order the alerts
        // were read.
        if (alert.severity != guard::GuardSeverity::info) {
            events.push_back(alert_object(alert));
        }
    }
    // Counts what passed the filter, while the limit tells how many alerts were asked for. If 100
    // alerts are read and 30 of them are info, the count is 70 and the limit still 100, so a count
    // below the limit does not mean that the guard has no older events.
    const auto count = events.size();
    co_return answer({{"count", count},
                      {"events", std::move(events)},
                      {"limit", kAlertsRead},
                      {"status", "ok"}});
}

// The answer is the same for every request; no guard state is read or changed.
awaitable<HttpResponse> talyx_enable(const HandlerContext&, const HttpRequest&, const PathParams&) {
    co_return answer({{"enabled", true},
                      {"note", "TalyxMind is a core security component and cannot be disabled"},
                      {"status", "ok"}});
}

awaitable<HttpResponse> talyx_config(const HandlerContext&, const HttpRequest&, const PathParams&) {
    // Published settings only: the guard's detectors keep their own.
    co_return answer({
        {"detectors",
         {
             {"consensus_drift_blocks", 10},
             {"invalid_signature_rate_max", 0.01},
             {"mempool_max_size", 100000},
             {"min_peers", 3},
             {"nonce_saturation_threshold", 0.9},
             {"orphan_rate_max", 0.05},
             {"rapid_blocks_secs", 30},
             {"timestamp_drift_secs", 600},
         }},
        {"features",
         {
             {"anomaly_detection", true},
             {"monitoring", true},
             {"reinforcement_learning", true},
             {"self_healing", true},
         }},
        {"status", "ok"},
    });
}

}  // namespace

void add_talyxmind_handlers(HandlerSet& handlers) {
    handlers.add("/talyx/status", talyx_status);
    handlers.add("/talyx/anomalies", talyx_anomalies);
    handlers.add("/talyx/audit", talyx_audit);
    handlers.add("/talyx/enable", talyx_enable);
    handlers.add("/talyx/config", talyx_config);
}

}  // namespace talyx::rpc::handlers
