#pragma once

#include <boost/asio/awaitable.hpp>

#include "p2p/p2p_context.hpp"

namespace talyx::cli::p2p {

// Keeps one bootstrap address connected for the life of the process, backing off while it
// refuses.
boost::asio::awaitable<void> seed_connection_task(node::network::SocketAddress seed,
                                                  ContextHandle context, ServiceHandle service);

}  // namespace talyx::cli::p2p
