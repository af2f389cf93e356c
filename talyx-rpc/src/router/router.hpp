#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include <talyx/rpc/http_message.hpp>
#include <talyx/rpc/route.hpp>

namespace talyx::rpc {

// The routes of the table that have a handler, matched by method and path.
class Router {
  public:
    struct Route {
        const RouteSpec* spec;
        Handler handler;
        std::vector<std::string_view> segments;
    };

    struct Match {
        const Route* route;
        PathParams params;
    };

    explicit Router(const HandlerSet& handlers);

    // No route for the path: 404; the path's route serves another method: 405; both with an
    // empty body. A parameter that does not decode to UTF-8 text is refused in plain text.
    std::expected<Match, HttpResponse> match(std::string_view method, std::string_view path) const;

    std::size_t size() const { return routes_.size(); }

  private:
    std::vector<Route> routes_;
};

}  // namespace talyx::rpc
