#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <talyx/rpc/handler_context.hpp>
#include <talyx/rpc/http_message.hpp>

namespace talyx::rpc {

// Write routes answer only loopback clients unless a token is configured.
enum class Access { write, read };

// A JSON body is refused for its media type before it is read.
enum class Body { none, json };

// A route whose upgrade requests become a stream of another protocol once the pipeline has let
// them through.
enum class Upgrade { none, websocket };

// A route whose answers have a small known bound is served at once; one whose answers may be
// large waits its turn for room in the answers' budget before its handler runs.
enum class Answer { unbounded, bounded };

struct RouteSpec {
    std::string_view method;
    std::string_view path;  // segments starting with ":" are parameters
    Access access;
    Body body = Body::none;
    Upgrade upgrade = Upgrade::none;
    Answer answer = Answer::unbounded;

    // Only these read a request body.
    bool takes_body() const { return method == "POST"; }
};

// Every route the server knows, in the order of registration.
std::span<const RouteSpec> route_table();

// The values of a route's ":name" segments, percent-decoded.
class PathParams {
  public:
    void add(std::string name, std::string value);
    const std::string* find(std::string_view name) const;

  private:
    std::vector<std::pair<std::string, std::string>> values_;
};

using Handler = std::function<boost::asio::awaitable<HttpResponse>(
    const HandlerContext&, const HttpRequest&, const PathParams&)>;

// The handlers that have been written, by route path; a route without one is not served.
struct HandlerSet {
    std::vector<std::pair<std::string_view, Handler>> entries;

    void add(std::string_view path, Handler handler) {
        entries.emplace_back(path, std::move(handler));
    }
};

}  // namespace talyx::rpc
