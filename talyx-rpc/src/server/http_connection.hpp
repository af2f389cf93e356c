#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "pipeline/pipeline.hpp"
#include "server/connection_limits.hpp"
#include "server/connection_table.hpp"

namespace talyx::rpc {

// Serves the requests of one connection, kept alive between them, until the client leaves, a
// time-out passes, a request cannot be read whole or the connection's place is reclaimed while
// it waits for a request or its turn, receives one or takes an answer. A request to a route whose
// answers may be large waits its turn for room in the answers' budget before it is handled. A
// client that takes none of an answer for the send time-out, or whose place is reclaimed
// meanwhile, is cut off with a reset. One ended while its client still sends drops that input for
// a while after its last answer, so that the answer is not cut by a reset. An admitted WebSocket
// upgrade turns the connection into an event stream for the rest of its life. The slot is told
// what the connection is doing, and given back at its end.
boost::asio::awaitable<void> serve_http_connection(boost::asio::ip::tcp::socket socket,
                                                   boost::asio::ip::tcp::endpoint peer,
                                                   std::shared_ptr<const RequestPipeline> pipeline,
                                                   ConnectionLimits limits, ConnectionSlot slot);

}  // namespace talyx::rpc
