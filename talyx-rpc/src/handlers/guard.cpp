/*
 * Reports the guard's status and alerts, and the node's anomaly audit. Each handler copies what it
 * needs into a local under a read lock and builds the JSON once the lock is released, which keeps
 * lock times short. The guard may be absent from the context and is tested before use.
 */
#include "handlers/guard.hpp"

#include <talyx/guard/guard_json.hpp>

#include "handlers/list_limit.hpp"
#include "handlers/reply.hpp"
#include "records/tx_anomaly_audit.hpp"

namespace talyx::rpc::handlers {

namespace {

using boost::asio::awaitable;
using nlohmann::ordered_json;

constexpr std::uint64_t kGuardAlertsDefaultLimit = 20;
constexpr std::uint64_t kGuardAlertsMaxLimit = 200;

HttpResponse no_guard() {
    return ApiError(api_error::NoData{"TalyxMind guard not active on this node"}).into_response();
}

awaitable<HttpResponse> guard_status(const HandlerContext& context, const HttpRequest&,
                                     const PathParams&) {
    if (!context.guard) {
        co_return no_guard();
    }
    // Declared outside the block because the lock ends with it, while the record is still needed
    // for the reply.
    guard::GuardStatus status;
    {
        auto guard = co_await context.guard->read();
        status = guard->status();
    }
    co_return reply(guard::to_json(status));
}

awaitable<HttpResponse> guard_alerts(const HandlerContext& context, const HttpRequest& request,
                                     const PathParams&) {
    // Parsed before the guard is looked for, so a malformed query is refused as such even on a
    // node without a guard.
    auto query = limit_query(request);
    if (!query) {
        co_return query.error();
    }
    if (!context.guard) {
        co_return no_guard();
    }
    // No limit gives 20 alerts, a limit of 500 gives 200, and a limit of 0 gives an empty array.
    const std::uint64_t count = list_count(*query, kGuardAlertsDefaultLimit, kGuardAlertsMaxLimit);
    std::vector<guard::GuardAlert> alerts;
    {
        auto guard = co_await context.guard->read();
        alerts = guard->recent_alerts(count);
    }
    auto answer = ordered_json::array();
    for (const auto& alert : alerts) {
        answer.push_back(guard::to_json(alert));
    }
    co_return reply(std::move(answer));
}

// Reads the node and not the guard, so it answers on nodes where the two guard routes return 404.
awaitable<HttpResponse> ai_analysis(const HandlerContext& context, const HttpRequest&,
                                    const PathParams&) {
    node::TxAnomalyAudit audit;
    {
        auto node = co_await context.node->read();
        audit = node->anomaly_stats();
    }
    co_return reply(records::tx_anomaly_audit(audit));
}

}  // namespace

void add_guard_handlers(HandlerSet& handlers) {
    handlers.add("/guard/status", guard_status);
    handlers.add("/guard/alerts", guard_alerts);
    handlers.add("/ai/analysis", ai_analysis);
}

}  // namespace talyx::rpc::handlers
