#pragma once

#include <expected>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <talyx/node/network/socket_address.hpp>
#include <talyx/rpc/rpc_error.hpp>

#include "pipeline/pipeline.hpp"
#include "server/connection_limits.hpp"

namespace talyx::rpc {

// The client address a connection is served as: the socket's peer. Tests stand other addresses
// in for loopback connections, so that no test needs to dial from another host.
using PeerOf = std::function<boost::asio::ip::tcp::endpoint(const boost::asio::ip::tcp::socket&)>;

boost::asio::ip::tcp::endpoint socket_peer(const boost::asio::ip::tcp::socket& socket);

// Binds a listening socket; IPv6 addresses accept only IPv6 unless "[::]" asks for both.
std::expected<boost::asio::ip::tcp::acceptor, rpc_error::Listen> listen_on(
    const boost::asio::any_io_executor& executor, const node::network::SocketAddress& address);

// Accepts connections and serves each in a task of its own, within the bounds of `limits` (a
// connection past them is reset at once). Returns when accepting fails, or without an error when
// the serving task is stopped; the connections' tasks are stopped with it.
boost::asio::awaitable<std::expected<void, RpcError>> serve_http(
    boost::asio::ip::tcp::acceptor acceptor, std::shared_ptr<const RequestPipeline> pipeline,
    ConnectionLimits limits, PeerOf peer_of = socket_peer);

}  // namespace talyx::rpc
