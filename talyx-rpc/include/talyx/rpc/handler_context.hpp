#pragma once

#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include <talyx/ai/compute.hpp>
#include <talyx/ai/inference.hpp>
#include <talyx/ai/registry.hpp>
#include <talyx/ai/reputation.hpp>
#include <talyx/guard/shared_guard.hpp>
#include <talyx/monitor/agent.hpp>
#include <talyx/node/network/network_service.hpp>
#include <talyx/node/node_handle.hpp>
#include <talyx/runtime/async/blocking_pool.hpp>

namespace talyx::rpc {

namespace ws {
struct EventStreams;
}  // namespace ws

// What every handler may reach: the node, the services that may be absent, and the client.
struct HandlerContext {
    node::NodeHandle node;
    // Absent when the node runs without networking.
    std::shared_ptr<node::network::NetworkService> network;
    // Each absent when its store could not be opened.
    std::shared_ptr<ai::ModelRegistry> model_registry;
    std::shared_ptr<ai::InferenceRegistry> inference_registry;
    std::shared_ptr<ai::ReputationRegistry> reputation_registry;
    std::shared_ptr<ai::ComputeProtocol> compute_protocol;
    // Where the AI services' store work runs, off the threads that serve sockets.
    std::shared_ptr<runtime::async::BlockingPool> ai_pool;
    // Absent when the guard could not start.
    guard::SharedGuard guard;
    monitor::ReportList monitor_reports;
    // The event channel and the bound on open streams of "/ws".
    std::shared_ptr<ws::EventStreams> event_streams;
    boost::asio::ip::tcp::endpoint peer;
};

}  // namespace talyx::rpc
