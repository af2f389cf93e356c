#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace talyx::rpc {

struct HttpHeader {
    std::string name;  // lower case
    std::string value;
    bool operator==(const HttpHeader&) const = default;
};

// One request as the pipeline and the handlers see it, apart from the HTTP library's types.
struct HttpRequest {
    std::string method;
    std::string path;   // as sent, without the query
    std::string query;  // after "?", as sent
    std::vector<HttpHeader> headers;
    std::string body;  // read only for the routes that take one
    // The connection's socket peer; proxy headers never stand in for it.
    boost::asio::ip::tcp::endpoint peer;

    // The first value of the header, by its lower-case name.
    const std::string* header(std::string_view name) const;
};

struct HttpResponse {
    unsigned status = 200;
    std::string content_type;  // none for an empty body
    std::string body;
    std::vector<HttpHeader> headers;

    static HttpResponse empty(unsigned status);
    static HttpResponse json(unsigned status, std::string body);
    static HttpResponse text(unsigned status, std::string body);

    bool operator==(const HttpResponse&) const = default;
};

inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kTextType = "text/plain; charset=utf-8";

}  // namespace talyx::rpc
