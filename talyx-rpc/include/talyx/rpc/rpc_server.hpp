#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <talyx/node/network/network_service.hpp>
#include <talyx/node/network/socket_address.hpp>
#include <talyx/node/node_events.hpp>
#include <talyx/node/node_handle.hpp>
#include <talyx/rpc/handler_context.hpp>
#include <talyx/rpc/route.hpp>
#include <talyx/rpc/rpc_error.hpp>

namespace talyx::rpc {

// How many clients the server serves at once, in all: plain HTTP connections, and event streams.
// The bounds per client address stay as they are.
struct ClientCaps {
    std::size_t connections = 0;
    std::size_t event_streams = 0;
};

// The caps a server has unless told otherwise.
ClientCaps usual_client_caps();

// The node's HTTP/JSON interface: built by the start-up, given its handles, then run in a task
// of its own until it fails or the task is stopped.
class RpcServer {
  public:
    RpcServer(node::network::SocketAddress bind_address, node::NodeHandle node,
              std::shared_ptr<node::network::NetworkService> network);

    // From then on every request must present this Bearer token.
    RpcServer with_auth_token(std::string token) &&;
    RpcServer with_model_registry(std::shared_ptr<ai::ModelRegistry> registry) &&;
    RpcServer with_inference_registry(std::shared_ptr<ai::InferenceRegistry> registry) &&;
    RpcServer with_reputation_registry(std::shared_ptr<ai::ReputationRegistry> registry) &&;
    RpcServer with_compute_protocol(std::shared_ptr<ai::ComputeProtocol> protocol) &&;
    // The threads on which every call of the AI services runs: as many calls at once as it has
    // threads, further requests wait for one. The AI routes need it once a service is given.
    RpcServer with_ai_pool(std::shared_ptr<runtime::async::BlockingPool> pool) &&;
    RpcServer with_guard(guard::SharedGuard guard) &&;
    RpcServer with_monitor_reports(monitor::ReportList reports) &&;
    // Lower caps, for a process that may not open the descriptors the usual ones need.
    RpcServer with_client_caps(ClientCaps caps) &&;

    // The node's event hook that publishes on this server's event stream ("/ws"): it holds a copy
    // of the channel's sender, so it may be taken and installed before the server runs.
    std::shared_ptr<const node::NodeEventHook> event_publisher() const;

    // Binds the listening socket and prints "RPC server listening on {}", so that a caller knows
    // the address is served before it says so. Clients that connect from then on wait for run().
    std::expected<void, rpc_error::Listen> listen(const boost::asio::any_io_executor& executor);

    // Serves the socket bound by listen(), binding it first if that was not called. Returns with
    // the error that ended serving (binding, or accepting), or without one when its task is
    // stopped.
    boost::asio::awaitable<std::expected<void, RpcError>> run() &&;

  private:
    node::network::SocketAddress bind_address_;
    std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
    HandlerContext services_;
    std::optional<std::string> auth_token_;
    ClientCaps caps_ = usual_client_caps();
};

// The handlers of every route that has one.
HandlerSet all_handlers();

}  // namespace talyx::rpc
