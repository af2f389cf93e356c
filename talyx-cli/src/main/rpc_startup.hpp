#pragma once

#include <expected>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <talyx/guard/shared_guard.hpp>
#include <talyx/monitor/agent.hpp>
#include <talyx/node/network/network_service.hpp>
#include <talyx/runtime/async/blocking_pool.hpp>
#include <talyx/runtime/async/task.hpp>

#include "main/ai_services.hpp"
#include "main/args.hpp"
#include "main/connection_caps.hpp"
#include "main/node_handle.hpp"
#include "main/startup_error.hpp"

namespace talyx::cli {

// Builds the HTTP server from --rpc-bind and --rpc-auth-token, binds its address, has the node
// publish its blocks and pooled transactions on the server's event stream, and starts the server
// in a task of its own, serving as many clients as `caps` allow; every call of the AI services runs
// on `ai_pool`. Fails when --rpc-bind is not a socket address or cannot be bound; a server that
// fails later logs its error from its task.
boost::asio::awaitable<std::expected<runtime::async::TaskHandle<void>, StartupError>>
start_rpc_server(const Args& args, const NodeHandle& node,
                 std::shared_ptr<node::network::NetworkService> network,
                 const AiServices& ai_services,
                 std::shared_ptr<runtime::async::BlockingPool> ai_pool, guard::SharedGuard guard,
                 monitor::ReportList monitor_reports, const ConnectionCaps& caps,
                 const boost::asio::any_io_executor& executor);

}  // namespace talyx::cli
