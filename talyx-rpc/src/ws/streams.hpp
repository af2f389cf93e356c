#pragma once

#include <chrono>
#include <memory>

#include "ws/event.hpp"
#include "ws/limiter.hpp"

namespace talyx::rpc::ws {

// What "/ws" needs of the server: the event channel's sender, from which every stream takes its
// own receiver, and the bound on open streams.
struct EventStreams {
    EventSender events;
    std::shared_ptr<WsConnectionLimiter> limiter;
    // The longest a send to a client may take, the close frame of a lagging one included.
    std::chrono::steady_clock::duration send_timeout = std::chrono::seconds(10);
};

// A channel of kEventCapacity events with no receiver yet, and the limiter at its usual bounds.
std::shared_ptr<EventStreams> make_event_streams();

}  // namespace talyx::rpc::ws
