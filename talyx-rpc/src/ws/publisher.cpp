/*
 * Connects the node's event hook to the event channel, with one callback for blocks and one for
 * transactions.
 */
#include "ws/publisher.hpp"

namespace talyx::rpc::ws {

std::shared_ptr<const node::NodeEventHook> node_event_hook(EventSender sender) {
    // Both callbacks hold this pointer, so the sender lives for as long as either of them does.
    auto shared = std::make_shared<EventSender>(std::move(sender));
    return std::make_shared<const node::NodeEventHook>(node::NodeEventHook{
        [shared](const primitives::Block& block) {
            // NoReceivers only means that nobody is watching.
            (void)shared->send(new_block_event(block));
        },
        [shared](const primitives::Hash256& txid, const primitives::Transaction& tx) {
            (void)shared->send(new_tx_event(tx_summary(txid, tx)));
        }});
}

}  // namespace talyx::rpc::ws
