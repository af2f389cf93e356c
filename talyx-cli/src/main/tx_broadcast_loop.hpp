#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include <talyx/node/network/peer_manager.hpp>

#include "main/node_handle.hpp"

namespace talyx::cli {

// Once a period, when the pool holds more transactions than ever before in this run, sends every
// pool transaction not sent before to all ready peers. Runs until its task is aborted.
boost::asio::awaitable<void> tx_broadcast_loop(
    NodeHandle node, node::network::PeerManager peers,
    std::chrono::steady_clock::duration period = std::chrono::seconds(1));

}  // namespace talyx::cli
