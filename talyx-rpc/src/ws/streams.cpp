#include "ws/streams.hpp"

namespace talyx::rpc::ws {

std::shared_ptr<EventStreams> make_event_streams() {
    // The first receiver goes at once: each stream subscribes its own.
    auto [sender, first] = runtime::async::broadcast_channel<WsEvent>(kEventCapacity);
    return std::make_shared<EventStreams>(
        EventStreams{std::move(sender), WsConnectionLimiter::create()});
}

}  // namespace talyx::rpc::ws
