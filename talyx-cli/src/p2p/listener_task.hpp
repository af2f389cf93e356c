#pragma once

#include <boost/asio/awaitable.hpp>

#include "p2p/listener.hpp"
#include "p2p/p2p_context.hpp"

namespace talyx::cli::p2p {

// Accepts on a bound listener until the task is aborted: registers each peer and starts its
// connection task.
boost::asio::awaitable<void> accept_loop(Listener listener, ContextHandle context,
                                         ServiceHandle service);

}  // namespace talyx::cli::p2p
