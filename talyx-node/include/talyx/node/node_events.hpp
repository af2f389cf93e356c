#pragma once

#include <functional>

#include <talyx/primitives/block.hpp>
#include <talyx/primitives/hash256.hpp>
#include <talyx/primitives/transaction.hpp>

namespace talyx::node {

// What the node reports to observers outside it as its chain and pool change. The calls come
// while the node's write lock is held: each must return at once and must not touch the node.
struct NodeEventHook {
    // Each block that joins the active chain, in the order the blocks join it.
    std::function<void(const primitives::Block&)> block_connected;
    // Each transaction that enters the pool, whatever brought it.
    std::function<void(const primitives::Hash256& txid, const primitives::Transaction&)>
        transaction_pooled;
};

}  // namespace talyx::node
