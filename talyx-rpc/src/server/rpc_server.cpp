/*
 * Collects what the request handlers need, binds the listening socket and then serves until
 * accepting fails or the task is stopped. The with_* steps each take an expiring server, change it
 * and hand it on by move, so they chain ahead of run(). Calling listen() first lets a caller learn
 * of a bind failure early; run() binds by itself when that was not done. The event streams object
 * is made in the constructor, and the publisher, the stream cap and the request pipeline all reach
 * it through services_.
 */
#include <iostream>

#include <boost/asio/this_coro.hpp>

#include <talyx/rpc/rpc_server.hpp>
#include <talyx/runtime/async/sleep.hpp>
#include <talyx/runtime/async/task.hpp>
#include <talyx/runtime/clock.hpp>

#include "server/http_listener.hpp"
#include "ws/publisher.hpp"
#include "ws/streams.hpp"

namespace talyx::rpc {

namespace {

using boost::asio::awaitable;

// Clients that have gone quiet are forgotten this often.
constexpr std::chrono::seconds kRateTableSweep{60};

}  // namespace

// Both defaults come from the limits' own declarations, so a change there carries over to here.
ClientCaps usual_client_caps() {
    return ClientCaps{ConnectionLimits{}.max_connections, ws::WsConnectionLimiter::kMaxTotal};
}

RpcServer::RpcServer(node::network::SocketAddress bind_address, node::NodeHandle node,
                     std::shared_ptr<node::network::NetworkService> network)
    : bind_address_(bind_address) {
    services_.node = std::move(node);
    services_.network = std::move(network);
    // Made here rather than in run(), so that event_publisher() has a channel to publish on before
    // serving starts.
    services_.event_streams = ws::make_event_streams();
}

std::shared_ptr<const node::NodeEventHook> RpcServer::event_publisher() const {
    return ws::node_event_hook(services_.event_streams->events);
}

// As in every with_* step, *this is left moved-from: the caller has to go on with the returned
// server.
RpcServer RpcServer::with_auth_token(std::string token) && {
    auth_token_ = std::move(token);
    return std::move(*this);
}

RpcServer RpcServer::with_model_registry(std::shared_ptr<ai::ModelRegistry> registry) && {
    services_.model_registry = std::move(registry);
    return std::move(*this);
}

RpcServer RpcServer::with_inference_registry(std::shared_ptr<ai::InferenceRegistry> registry) && {
    services_.inference_registry = std::move(registry);
    return std::move(*this);
}

RpcServer RpcServer::with_reputation_registry(std::shared_ptr<ai::ReputationRegistry> registry) && {
    services_.reputation_registry = std::move(registry);
    return std::move(*this);
}

RpcServer RpcServer::with_compute_protocol(std::shared_ptr<ai::ComputeProtocol> protocol) && {
    services_.compute_protocol = std::move(protocol);
    return std::move(*this);
}

RpcServer RpcServer::with_ai_pool(std::shared_ptr<runtime::async::BlockingPool> pool) && {
    services_.ai_pool = std::move(pool);
    return std::move(*this);
}

RpcServer RpcServer::with_guard(guard::SharedGuard guard) && {
    services_.guard = std::move(guard);
    return std::move(*this);
}

RpcServer RpcServer::with_monitor_reports(monitor::ReportList reports) && {
    services_.monitor_reports = std::move(reports);
    return std::move(*this);
}

RpcServer RpcServer::with_client_caps(ClientCaps caps) && {
    caps_ = caps;
    // Swaps the limiter inside the shared streams object and leaves the per-address bound at its
    // default. An admission keeps the limiter it came from, so streams already open would not
    // count against the new one; set the caps before serving.
    services_.event_streams->limiter = ws::WsConnectionLimiter::create(caps.event_streams);
    return std::move(*this);
}

std::expected<void, rpc_error::Listen> RpcServer::listen(
    const boost::asio::any_io_executor& executor) {
    auto acceptor = listen_on(executor, bind_address_);
    if (!acceptor) {
        return std::unexpected(std::move(acceptor).error());
    }
    acceptor_.emplace(std::move(*acceptor));
    std::cout << "RPC server listening on " << node::network::to_string(bind_address_) << std::endl;
    return {};
}

awaitable<std::expected<void, RpcError>> RpcServer::run() && {
    const auto executor = co_await boost::asio::this_coro::executor;
    if (!acceptor_) {
        if (auto bound = listen(executor); !bound) {
            co_return std::unexpected(RpcError(std::move(bound).error()));
        }
    }
    // Shared by the pipeline and the sweeping task; the lambda holds its own pointer, so the table
    // outlives whichever of them ends first.
    auto limiter = std::make_shared<RateLimiter>(runtime::unix_seconds);
    auto pipeline = std::make_shared<const RequestPipeline>(Router(all_handlers()), limiter,
                                                            auth_token_, services_);
    auto sweeping = runtime::async::spawn(
        executor, runtime::async::every(kRateTableSweep, [limiter]() -> awaitable<void> {
            limiter->evict_idle();
            co_return;
        }));
    // Aborts the sweep on every way out of this coroutine, an exception included. It refers to
    // `sweeping`, so it has to be declared after it and is destroyed before it.
    struct StopSweeping {
        runtime::async::TaskHandle<void>& task;
        ~StopSweeping() { task.abort(); }
    } stop{sweeping};
    ConnectionLimits limits;
    // Only the connection count follows the caps; the other limits keep their defaults.
    limits.max_connections = caps_.connections;
    // The acceptor is moved out while the optional stays engaged, so a server can run only once.
    co_return co_await serve_http(std::move(*acceptor_), std::move(pipeline), limits);
}

}  // namespace talyx::rpc
