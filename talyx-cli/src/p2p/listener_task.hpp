#pragma once

#include <boost/asio/awaitable.hpp>

#include "p2p/listener.hpp"
#include "p2p/p2p_context.hpp"

namespace talyx::cli::p2p {

// Binds the context's listening address and accepts for ever; ends only when binding fails.
boost::asio::awaitable<void> listener_task(ContextHandle context, ServiceHandle service);

// Accepts on a bound listener for ever: registers each peer and starts its connection task.
boost::asio::awaitable<void> accept_loop(Listener listener, ContextHandle context,
                                         ServiceHandle service);

}  // namespace talyx::cli::p2p
