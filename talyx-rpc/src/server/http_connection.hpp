#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "pipeline/pipeline.hpp"
#include "server/connection_limits.hpp"

namespace talyx::rpc {

// Serves the requests of one connection, kept alive between them, until the client leaves, a
// time-out passes or a request cannot be read whole. An admitted WebSocket upgrade turns the
// connection into an event stream for the rest of its life.
boost::asio::awaitable<void> serve_http_connection(boost::asio::ip::tcp::socket socket,
                                                   boost::asio::ip::tcp::endpoint peer,
                                                   std::shared_ptr<const RequestPipeline> pipeline,
                                                   ConnectionLimits limits);

}  // namespace talyx::rpc
