#pragma once

#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include <talyx/node/network/network_service.hpp>
#include <talyx/node/node_handle.hpp>

namespace talyx::rpc {

// What every handler may reach: the node, the services that may be absent, and the client.
struct HandlerContext {
    node::NodeHandle node;
    // Absent when the node runs without networking.
    std::shared_ptr<node::network::NetworkService> network;
    boost::asio::ip::tcp::endpoint peer;
};

}  // namespace talyx::rpc
