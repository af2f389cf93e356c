#pragma once

#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include <talyx/rpc/http_message.hpp>

#include "server/connection_limits.hpp"
#include "ws/limiter.hpp"
#include "ws/streams.hpp"

namespace talyx::rpc::ws {

// Whether the request asks to become a WebSocket.
bool is_upgrade(const boost::beast::http::request<boost::beast::http::empty_body>& head);

// Answers an admitted upgrade (101, with `headers` added) and sends each event published from
// then on as one text message, until the client closes or goes away, a send does not finish
// within the send time-out (the connection is reset), the stream falls too far behind (close 1008
// "lagged": more than the channel holds, or more than the backlog bound queued and unsent) or the
// channel closes. What the client sends is read and dropped. The admission is released once either
// side begins to close, or on the way out, whichever way that is.
boost::asio::awaitable<void> ws_session(
    boost::beast::tcp_stream stream,
    boost::beast::http::request<boost::beast::http::empty_body> upgrade,
    std::vector<HttpHeader> headers, WsAdmission admission,
    std::shared_ptr<const EventStreams> streams, ConnectionLimits limits);

}  // namespace talyx::rpc::ws
