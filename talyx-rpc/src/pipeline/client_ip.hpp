#pragma once

#include <boost/asio/ip/address.hpp>

#include <talyx/rpc/http_message.hpp>

#include "pipeline/rate_limiter.hpp"

namespace talyx::rpc {

// The client the rate limit counts for one request.
struct CountedClient {
    boost::asio::ip::address address;
    ClientSource source = ClientSource::socket;
};

// A loopback peer is taken for a proxy on this machine, and the client it names in "x-real-ip"
// or "x-forwarded-for" is counted instead. Any other peer's headers are ignored, and a header
// that names no address leaves the peer counted.
CountedClient client_ip(const HttpRequest& request);

}  // namespace talyx::rpc
