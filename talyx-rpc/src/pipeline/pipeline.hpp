#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include <talyx/rpc/handler_context.hpp>
#include <talyx/rpc/http_message.hpp>

#include "pipeline/auth.hpp"
#include "pipeline/rate_limiter.hpp"
#include "router/router.hpp"

namespace talyx::rpc {

// The layers every request passes, outermost first: CORS, the rate limit, the token check, the
// route, the guard of the write routes and the event stream, then the handler. The body limit is
// the connection's: only a route that takes a body reads one.
class RequestPipeline {
  public:
    RequestPipeline(Router router, std::shared_ptr<RateLimiter> limiter,
                    std::optional<std::string_view> token, HandlerContext services);

    // Decided from the request's head alone: the answer, or the route that will serve it.
    std::variant<HttpResponse, Router::Match> admit(const HttpRequest& request) const;

    // The matched route's handler, once its body (if it takes one) has been read.
    boost::asio::awaitable<HttpResponse> serve(const Router::Match& match,
                                               const HttpRequest& request) const;

    // What every answer carries, whichever layer gave it.
    void finish(const HttpRequest& request, HttpResponse& response) const;

    const HandlerContext& services() const { return services_; }

  private:
    Router router_;
    std::shared_ptr<RateLimiter> limiter_;
    std::optional<TokenCheck> token_;
    HandlerContext services_;
};

}  // namespace talyx::rpc
