#pragma once

#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>

#include <talyx/node/network/peer_manager.hpp>
#include <talyx/runtime/async/task.hpp>

#include "main/node_handle.hpp"

namespace talyx::cli {

// The tasks the start-up keeps so that the shutdown can stop them.
struct RunningTasks {
    std::optional<runtime::async::TaskHandle<void>> mining;
    std::optional<runtime::async::TaskHandle<void>> tx_broadcast;
    std::optional<runtime::async::TaskHandle<void>> rpc;
};

// Ctrl+C (or a termination request), caught from the moment this exists: made before the node
// says it is running, so a Ctrl+C right after that line is not the default, fatal one.
class ShutdownSignal {
  public:
    explicit ShutdownSignal(const boost::asio::any_io_executor& executor);
    // Returns at once when the signals could not be caught.
    boost::asio::awaitable<void> wait();

  private:
    boost::asio::signal_set signals_;
    boost::system::error_code error_;
};

// Waits for the signal, then stops the kept tasks, closes the peer connections, saves the pool
// and reports the final tip.
boost::asio::awaitable<void> run_until_shutdown(ShutdownSignal& signal, RunningTasks tasks,
                                                NodeHandle node, node::network::PeerManager peers);

}  // namespace talyx::cli
