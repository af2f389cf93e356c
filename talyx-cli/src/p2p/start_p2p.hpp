#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "p2p/listener.hpp"
#include "p2p/p2p_context.hpp"

namespace talyx::cli::p2p {

// Starts the peer manager's sweep, accepting on the listener (bound to the context's listening
// address), one seed connection task per bootstrap address that is not our own endpoint, and the
// discovery loop. The tasks are detached and live as long as the process.
void start_p2p(const boost::asio::any_io_executor& executor, const ContextHandle& context,
               const ServiceHandle& service, Listener listener);

}  // namespace talyx::cli::p2p
