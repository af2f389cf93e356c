#pragma once

#include <memory>

#include "ws/event.hpp"
#include "ws/limiter.hpp"

namespace talyx::rpc::ws {

// What "/ws" needs of the server: the event channel's sender, from which every stream takes its
// own receiver, and the bound on open streams.
struct EventStreams {
    EventSender events;
    std::shared_ptr<WsConnectionLimiter> limiter;
};

// A channel of kEventCapacity events with no receiver yet, and the limiter at its usual bounds.
std::shared_ptr<EventStreams> make_event_streams();

}  // namespace talyx::rpc::ws
