#include <talyx/node/node.hpp>

namespace talyx::node {

void Node::set_event_hook(std::shared_ptr<const NodeEventHook> hook) {
    event_hook_ = std::move(hook);
}

void Node::announce_block(const primitives::Block& block) const {
    if (event_hook_ && event_hook_->block_connected) {
        event_hook_->block_connected(block);
    }
}

void Node::announce_pooled(const Hash256& txid) const {
    if (!event_hook_ || !event_hook_->transaction_pooled) {
        return;
    }
    // The pool holds the transaction now; its own copy is the one reported.
    if (auto entry = mempool_.entries().find(txid); entry != mempool_.entries().end()) {
        event_hook_->transaction_pooled(txid, entry->second.tx);
    }
}

}  // namespace talyx::node
