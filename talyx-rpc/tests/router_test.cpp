/*
 * Checks the shape of the route table and how a router built from it picks a route. The first test
 * reads the table alone: its paths are unique, its counts are fixed, and taking a body implies
 * write access. The second registers a handler under each path of the table and only matches
 * requests, without running a handler, so the results depend on method and path alone.
 */
#include "router/router.hpp"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

namespace talyx::rpc {
namespace {

TEST(RouteTable, SixtySevenRoutesTwentyOfThemWrites) {
    const auto table = route_table();
    EXPECT_EQ(table.size(), 67u);
    std::set<std::string_view> paths;
    for (const auto& route : table) {
        // `second` is false when the path is already in the set, so a path listed twice fails here
        // even if its methods differ.
        EXPECT_TRUE(paths.insert(route.path).second) << route.path;
        // Every route that takes a body writes.
        if (route.takes_body()) {
            EXPECT_EQ(route.access, Access::write) << route.path;
        }
    }
    const auto writes = std::count_if(table.begin(), table.end(), [](const auto& route) {
        return route.access == Access::write;
    });
    // With the 16 counted below, four writes take no body, so access cannot be worked out from the
    // body alone.
    EXPECT_EQ(writes, 20);
    EXPECT_EQ(
        std::count_if(table.begin(), table.end(), [](const auto& r) { return r.takes_body(); }),
        16);
}

// Every route of the table with a handler that names itself.
HandlerSet naming_handlers() {
    HandlerSet handlers;
    for (const auto& route : route_table()) {
        handlers.add(route.path,
                     [](const HandlerContext&, const HttpRequest&,
                        const PathParams&) -> boost::asio::awaitable<HttpResponse> {
                         co_return HttpResponse::empty(200);
                     });
    }
    return handlers;
}

TEST(Router, ALiteralSegmentOutranksAParameterInItsPlace) {
    const Router router(naming_handlers());
    EXPECT_EQ(router.size(), 67u);
    // "/block/height/txs" would also fit "/block/:hash/txs", but the literal "height" is
    // preferred. The choice is not undone when the method does not fit: GET on
    // "/ai/compute/job/submit" is a 405, though ":job_id" takes GET.
    const struct {
        std::string method;
        std::string path;
        std::string route;  // empty: refused with `status`
        unsigned status;
    } cases[] = {
        {"GET", "/block/height/7", "/block/height/:height", 0},
        {"GET", "/block/height/txs", "/block/height/:height", 0},
        {"GET", "/block/abc/txs", "/block/:hash/txs", 0},
        {"GET", "/block/abc/stats", "/block/:hash/stats", 0},
        {"GET", "/block/abc", "/block/:hash", 0},
        {"GET", "/ai/compute/job/j1", "/ai/compute/job/:job_id", 0},
        {"POST", "/ai/compute/job/j1/finalize", "/ai/compute/job/:job_id/finalize", 0},
        {"GET", "/ai/compute/job/submit", "", 405},
        {"GET", "/ai/inference/jobs/tlz1", "/ai/inference/jobs/:address", 0},
        {"GET", "/block/", "", 404},
        {"GET", "/block//txs", "", 404},
        {"GET", "/blocks/recent/", "", 404},
        {"DELETE", "/status", "", 405},
    };
    for (const auto& c : cases) {
        auto match = router.match(c.method, c.path);
        if (c.route.empty()) {
            ASSERT_FALSE(match) << c.path;
            EXPECT_EQ(match.error().status, c.status) << c.path;
        } else {
            ASSERT_TRUE(match) << c.path;
            EXPECT_EQ(match->route->spec->path, c.route);
        }
    }
    // The escaped slash does not split the segment: %2F and %20 are decoded inside the parameter,
    // while a plus sign stays a plus sign.
    auto decoded = router.match("GET", "/ai/model/a%2Fb%20c+d");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded->params.find("hash"), "a/b c+d");
}

}  // namespace
}  // namespace talyx::rpc
