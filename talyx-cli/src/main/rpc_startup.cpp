/*
 * Assembles the RPC server step by step and hands it to a background task. The order matters:
 * optional parts are attached first, then the address is bound, then the node's event hook is set,
 * and only then does the server run. Errors up to the binding are returned to the caller, while
 * later ones can only be logged by rpc_task, because the start-up has moved on by then.
 */
#include "main/rpc_startup.hpp"

#include <fmt/format.h>

#include <talyx/node/network/socket_address_text.hpp>
#include <talyx/rpc/rpc_server.hpp>
#include <talyx/runtime/log.hpp>

namespace talyx::cli {

namespace {

// Takes the server by value, so the coroutine's frame owns it until run ends. An ordinary end logs
// nothing.
boost::asio::awaitable<void> rpc_task(rpc::RpcServer server) {
    auto ended = co_await std::move(server).run();
    if (!ended) {
        TALYX_ERROR("talyx_node", "RPC server error: {}", ended.error().message());
    }
}

}  // namespace

boost::asio::awaitable<std::expected<runtime::async::TaskHandle<void>, StartupError>>
start_rpc_server(const Args& args, const NodeHandle& node,
                 std::shared_ptr<node::network::NetworkService> network,
                 const AiServices& ai_services,
                 std::shared_ptr<runtime::async::BlockingPool> ai_pool, guard::SharedGuard guard,
                 monitor::ReportList monitor_reports, const ConnectionCaps& caps,
                 const boost::asio::any_io_executor& executor) {
    TALYX_INFO("talyx_node", "Starting RPC server...");
    auto bind = node::network::parse_socket_address(args.rpc_bind);
    if (!bind) {
        co_return std::unexpected(StartupError::of(bind.error()));
    }
    rpc::RpcServer server = rpc::RpcServer(*bind, node, std::move(network))
                                .with_ai_pool(std::move(ai_pool))
                                .with_client_caps({caps.http_connections, caps.event_streams});
    // Each with_ call consumes the server and returns it, hence the move and the assignment back.
    // A service that is not set is skipped, and the server goes on without it.
    if (ai_services.model_registry) {
        server = std::move(server).with_model_registry(ai_services.model_registry);
    }
    if (ai_services.inference_registry) {
        server = std::move(server).with_inference_registry(ai_services.inference_registry);
    }
    if (ai_services.reputation_registry) {
        server = std::move(server).with_reputation_registry(ai_services.reputation_registry);
    }
    if (ai_services.compute_protocol) {
        server = std::move(server).with_compute_protocol(ai_services.compute_protocol);
    }
    if (guard) {
        server = std::move(server).with_guard(std::move(guard));
    }
    server = std::move(server).with_monitor_reports(std::move(monitor_reports));
    // Without a token the server still starts, and the log line is the operator's only notice here
    // that requests need no credentials.
    if (args.rpc_auth_token) {
        TALYX_INFO("talyx_node", "RPC authentication: enabled (Bearer token)");
        server = std::move(server).with_auth_token(*args.rpc_auth_token);
    } else {
        TALYX_INFO("talyx_node",
                   "RPC authentication: disabled (open access — do not expose publicly)");
    }
    // Bound now, so that a taken port ends the start-up instead of leaving a node whose HTTP
    // clients reach whatever else holds the port.
    if (auto bound = server.listen(executor); !bound) {
        co_return std::unexpected(StartupError::text(fmt::format(
            "cannot listen on --rpc-bind {}: {}", args.rpc_bind, bound.error().reason)));
    }
    {
        // Before the server runs, so that no client of it misses a block or transaction.
        auto held = co_await node->write();
        // The publisher has to be taken while server is still held here, as the spawn below moves
        // it away. The enclosing block releases the write lock before the server starts.
        held->set_event_hook(server.event_publisher());
    }
    // The returned handle is what the shutdown later uses to abort the server.
    auto task = runtime::async::spawn(executor, rpc_task(std::move(server)));
    TALYX_INFO("talyx_node", "✓ RPC server started");
    TALYX_INFO("talyx_node", "  Listening on: {}", args.rpc_bind);
    TALYX_INFO("talyx_node", "");
    co_return task;
}

}  // namespace talyx::cli
