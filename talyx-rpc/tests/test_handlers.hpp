/*
 * Builds a handler set that needs no node, as the handlers ignore their context. Most run one
 * extractor on the request and pass the outcome to `answer`, which turns a value into a 200 JSON
 * reply and a rejection into the reply itself. Three routes send fixed content whatever the
 * request holds.
 */
#pragma once

// Handlers that answer with what they took from the request, standing in for the endpoints.

#include <nlohmann/json.hpp>

#include <talyx/rpc/api_error.hpp>
#include <talyx/rpc/extract.hpp>
#include <talyx/rpc/route.hpp>

namespace talyx::rpc::testing {

// The taken value as JSON, or the HTTP layer's answer when it could not be taken.
template <typename T, typename ToJson>
boost::asio::awaitable<HttpResponse> answer(std::expected<T, Rejection> taken, ToJson to_json) {
    // `taken` and `to_json` are by-value parameters, so the coroutine keeps its own copies after
    // the handler that called it has returned. On a rejection `to_json` is not called.
    if (!taken) {
        co_return taken.error();
    }
    co_return HttpResponse::json(200, to_json(*taken).dump());
}

// A missing value becomes an explicit null rather than a missing key, so a test can tell a limit
// that was not given, {"limit":null}, from a limit of zero, {"limit":0}.
template <typename T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

inline HandlerSet echo_handlers() {
    HandlerSet handlers;
    handlers.add("/best_height",
                 [](const HandlerContext&, const HttpRequest&,
                    const PathParams&) -> boost::asio::awaitable<HttpResponse> {
                     co_return HttpResponse::json(200, R"({"height":7})");
                 });
    handlers.add("/block/height/:height",
                 [](const HandlerContext&, const HttpRequest&, const PathParams& params) {
                     // A braced pair that starts with a string makes a JSON object, so height 7 is
                     // answered as {"height":7}.
                     return answer(path_u32(params, "height"), [](auto height) {
                         return nlohmann::ordered_json{{"height", height}};
                     });
                 });
    handlers.add(
        "/block/:hash", [](const HandlerContext&, const HttpRequest&, const PathParams& params) {
            return answer(path_text(params, "hash"),
                          [](auto hash) { return nlohmann::ordered_json{{"hash", hash}}; });
        });
    handlers.add("/mempool",
                 [](const HandlerContext&, const HttpRequest& request, const PathParams&) {
                     return answer(pagination_query(request), [](auto query) {
                         return nlohmann::ordered_json{{"limit", optional_json(query.limit)},
                                                       {"offset", optional_json(query.offset)}};
                     });
                 });
    handlers.add("/community/messages",
                 [](const HandlerContext&, const HttpRequest& request, const PathParams&) {
                     // This extractor's result is echoed with a limit alone, so an offset in the
                     // query does not show in the reply.
                     return answer(limit_query(request), [](auto query) {
                         return nlohmann::ordered_json{{"limit", optional_json(query.limit)}};
                     });
                 });
    handlers.add("/submit_transaction",
                 [](const HandlerContext&, const HttpRequest& request, const PathParams&) {
                     // The body comes back as one JSON string, not as nested JSON: {"a":1} is
                     // answered as {"body":"{\"a\":1}"}.
                     return answer(json_body(request), [](auto body) {
                         return nlohmann::ordered_json{{"body", std::string(body)}};
                     });
                 });
    handlers.add("/balance/:address",
                 [](const HandlerContext&, const HttpRequest&,
                    const PathParams&) -> boost::asio::awaitable<HttpResponse> {
                     co_return HttpResponse::json(200, R"({"balance":0})");
                 });
    handlers.add(
        "/tip",
        [](const HandlerContext&, const HttpRequest&,
           const PathParams&) -> boost::asio::awaitable<HttpResponse> {
            // The message holds quotes, a newline and a backslash, which a JSON string must
            // escape, so the reply shows whether error text is escaped.
            co_return ApiError(api_error::Internal{"say \"hi\"\nthen \\ leave"}).into_response();
        });
    return handlers;
}

}  // namespace talyx::rpc::testing
