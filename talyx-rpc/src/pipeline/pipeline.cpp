/*
 * Takes a request from its head to its answer: admit either refuses it or yields a route, serve
 * runs that route's handler, and finish adds the CORS headers to the answer.
 */
#include "pipeline/pipeline.hpp"

#include <nlohmann/json.hpp>

#include "pipeline/client_ip.hpp"
#include "pipeline/cors.hpp"
#include "pipeline/localhost_only.hpp"

namespace talyx::rpc {

RequestPipeline::RequestPipeline(Router router, std::shared_ptr<RateLimiter> limiter,
                                 std::optional<std::string_view> token, HandlerContext services)
    : router_(std::move(router)), limiter_(std::move(limiter)), services_(std::move(services)) {
    if (token) {
        token_.emplace(*token);
    }
}

std::variant<HttpResponse, Router::Match> RequestPipeline::admit(const HttpRequest& request) const {
    if (is_preflight(request)) {
        return preflight_response(request);
    }
    const auto client = client_ip(request);
    // Counted before the token check, so requests refused for their token use up the client's
    // allowance too.
    if (auto refusal = limiter_->check(client.address, client.source)) {
        return HttpResponse::json(429, nlohmann::json{{"error", *refusal}}.dump());
    }
    if (token_) {
        if (auto refusal = token_->refuse(request)) {
            return *refusal;
        }
    }
    auto match = router_.match(request.method, request.path);
    if (!match) {
        return std::move(match).error();
    }
    // The guard reads the matched route's spec, so it can run only after routing; with a token set
    // it is skipped.
    if (!token_ && !allowed_without_token(*match->route->spec, request)) {
        return HttpResponse::empty(403);
    }
    return std::move(*match);
}

boost::asio::awaitable<HttpResponse> RequestPipeline::serve(const Router::Match& match,
                                                            const HttpRequest& request) const {
    // A copy for each request, so setting the peer leaves the shared services_ alone. The match
    // and the request are held by reference and must outlive the coroutine.
    HandlerContext context = services_;
    context.peer = request.peer;
    co_return co_await match.route->handler(context, request, match.params);
}

void RequestPipeline::finish(const HttpRequest& request, HttpResponse& response) const {
    // preflight_response has already added these headers; a second call would send them twice.
    if (!is_preflight(request)) {
        add_allowed_origin(request, response);
    }
}

}  // namespace talyx::rpc
