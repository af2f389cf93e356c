#pragma once

#include <memory>

#include <talyx/node/node_events.hpp>

#include "ws/event.hpp"

namespace talyx::rpc::ws {

// The node's event hook that turns each connected block and pooled transaction into its event
// and sends it on the channel; with no stream open the event is dropped. Never waits.
std::shared_ptr<const node::NodeEventHook> node_event_hook(EventSender sender);

}  // namespace talyx::rpc::ws
