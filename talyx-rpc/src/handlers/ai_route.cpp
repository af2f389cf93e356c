/*
 * Builds the replies shared by the AI routes: a finished call's JSON text or its error, and the
 * 500 and 503 answers of a call that never ran or did not complete.
 */
#include "handlers/ai_route.hpp"

#include <nlohmann/json.hpp>

namespace talyx::rpc::handlers::ai_route::detail {

HttpResponse answered(Answer answer) {
    if (!answer) {
        return answer.error().into_response();
    }
    return HttpResponse::json(200, std::move(*answer));
}

HttpResponse internal_error(std::string_view text) {
    return ApiError(api_error::Internal{std::string(text)}).into_response();
}

HttpResponse pool_missing() {
    return HttpResponse::text(500, "Missing request extension: AI services' blocking pool");
}

HttpResponse pool_busy() {
    auto busy = HttpResponse::json(
        503, nlohmann::json{{"error", "AI services busy, retry in a moment"}}.dump());
    // Tells the client to wait one second before retrying.
    busy.headers.push_back({"retry-after", "1"});
    return busy;
}

}  // namespace talyx::rpc::handlers::ai_route::detail
