/*
 * Answers the "/monitor" routes from the report list that the context may carry. The handlers
 * differ in what they copy: newest_report_part runs a copier on the last report, while
 * newest_records walks the list from its end and lets a taker gather records up to a count. Both
 * copy under the list's read lock and build the JSON only after letting it go, so rendering never
 * keeps the lock held.
 */
#include "handlers/monitor.hpp"

#include <optional>
#include <vector>

#include <talyx/monitor/report_json.hpp>

#include "handlers/list_limit.hpp"
#include "handlers/reply.hpp"

namespace talyx::rpc::handlers {

namespace {

using boost::asio::awaitable;
using monitor::MonitorAlert;
using monitor::MonitorReport;
using nlohmann::ordered_json;

constexpr std::uint64_t kReportsDefaultLimit = 10;
constexpr std::uint64_t kReportsMaxLimit = 100;
constexpr std::uint64_t kMonitorAlertsDefaultLimit = 50;
constexpr std::uint64_t kMonitorAlertsMaxLimit = 500;

HttpResponse not_found(std::string text) {
    return ApiError(api_error::NoData{std::move(text)}).into_response();
}

HttpResponse no_monitor() {
    return not_found("Monitor agent not active on this node");
}

template <typename Record>
ordered_json json_of(const Record& record) {
    return monitor::to_json(record);
}

// Chosen over the single-record overload for a vector because it is the more specialised template.
// An empty vector gives [] and not null, since the array is made before the loop.
template <typename Record>
ordered_json json_of(const std::vector<Record>& records) {
    auto array = ordered_json::array();
    for (const auto& record : records) {
        array.push_back(monitor::to_json(record));
    }
    return array;
}

// What `copy` takes of the newest report, copied under the list's lock and written after it.
template <typename Copy>
awaitable<HttpResponse> newest_report_part(const HandlerContext& context, Copy copy) {
    if (!context.monitor_reports) {
        co_return no_monitor();
    }
    // Holds whatever `copy` returns by value, so the part outlives the lock. It stays empty when
    // the list has no reports, which gets a different message from a node without a monitor.
    std::optional<decltype(copy(std::declval<const MonitorReport&>()))> part;
    {
        auto reports = co_await context.monitor_reports->read();
        if (!reports->empty()) {
            part.emplace(copy(reports->back()));
        }
    }
    if (!part) {
        co_return not_found("No monitor reports available yet");
    }
    co_return reply(json_of(*part));
}

// Up to `count` records that `take` copies from the reports, newest report first.
template <typename Record, typename Take>
awaitable<HttpResponse> newest_records(const HandlerContext& context, const HttpRequest& request,
                                       std::uint64_t default_count, std::uint64_t max_count,
                                       Take take) {
    // The query is checked before the monitor, so a limit that is refused gets its own error even
    // on a node without a report list.
    auto query = limit_query(request);
    if (!query) {
        co_return query.error();
    }
    if (!context.monitor_reports) {
        co_return no_monitor();
    }
    const std::uint64_t count = list_count(*query, default_count, max_count);
    std::vector<Record> copies;
    {
        auto reports = co_await context.monitor_reports->read();
        // The newest report is at the back, hence the reverse walk. A report that adds nothing
        // does not end it, and a count of zero gives an empty list.
        for (auto report = reports->rbegin(); report != reports->rend() && copies.size() < count;
             ++report) {
            // The count goes along because one report may hold many records, and `take` must then
            // stop partway through it.
            take(*report, count, copies);
        }
    }
    co_return reply(json_of(copies));
}

awaitable<HttpResponse> monitor_report(const HandlerContext& context, const HttpRequest&,
                                       const PathParams&) {
    return newest_report_part(context, [](const MonitorReport& report) { return report; });
}

awaitable<HttpResponse> monitor_health(const HandlerContext& context, const HttpRequest&,
                                       const PathParams&) {
    return newest_report_part(context, [](const MonitorReport& report) { return report.health; });
}

awaitable<HttpResponse> monitor_recommendations(const HandlerContext& context, const HttpRequest&,
                                                const PathParams&) {
    return newest_report_part(context,
                              [](const MonitorReport& report) { return report.recommendations; });
}

awaitable<HttpResponse> monitor_reports(const HandlerContext& context, const HttpRequest& request,
                                        const PathParams&) {
    return newest_records<MonitorReport>(
        context, request, kReportsDefaultLimit, kReportsMaxLimit,
        [](const MonitorReport& report, std::uint64_t, std::vector<MonitorReport>& copies) {
            // One record for each report, so the size test in newest_records is enough and the
            // count goes unused.
            copies.push_back(report);
        });
}

// Each report's alerts in the report's own order, neither merged nor sorted.
awaitable<HttpResponse> monitor_alerts(const HandlerContext& context, const HttpRequest& request,
                                       const PathParams&) {
    return newest_records<MonitorAlert>(
        context, request, kMonitorAlertsDefaultLimit, kMonitorAlertsMaxLimit,
        [](const MonitorReport& report, std::uint64_t count, std::vector<MonitorAlert>& copies) {
            // The limit counts alerts across reports, not within each one. With a count of 3, a
            // newest report holding 2 alerts gives both, and the report before it gives only its
            // first.
            for (auto alert = report.alerts.begin();
                 alert != report.alerts.end() && copies.size() < count; ++alert) {
                copies.push_back(*alert);
            }
        });
}

}  // namespace

void add_monitor_handlers(HandlerSet& handlers) {
    handlers.add("/monitor/report", monitor_report);
    handlers.add("/monitor/reports", monitor_reports);
    handlers.add("/monitor/health", monitor_health);
    handlers.add("/monitor/alerts", monitor_alerts);
    handlers.add("/monitor/recommendations", monitor_recommendations);
}

}  // namespace talyx::rpc::handlers
