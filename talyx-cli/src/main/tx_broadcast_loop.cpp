/*
 * Periodically offers newly pooled transactions to the connected peers. Each pass copies the pool,
 * compares its size with the size recorded by the last full pass, and broadcasts the entries not
 * yet in sent. The loop's state, largest and sent, lives in the coroutine's frame, and the inner
 * coroutine uses it by reference.
 */
#include "main/tx_broadcast_loop.hpp"

#include <unordered_set>

#include <talyx/node/hash256_hasher.hpp>
#include <talyx/runtime/async/sleep.hpp>
#include <talyx/runtime/log.hpp>

namespace talyx::cli {

using boost::asio::awaitable;

awaitable<void> tx_broadcast_loop(NodeHandle node, node::network::PeerManager peers,
                                  std::chrono::steady_clock::duration period) {
    TALYX_INFO("talyx_node", "{}", kSeparator);
    TALYX_INFO("talyx_node", "Transaction broadcast loop started");
    TALYX_INFO("talyx_node", "{}", kSeparator);
    TALYX_INFO("talyx_node", "");
    std::size_t largest = 0;
    // What was sent and is still in the pool: a growing pool is not sent whole again.
    std::unordered_set<primitives::Hash256, node::Hash256Hasher> sent;
    co_await runtime::async::every(period, [&]() -> awaitable<void> {
        std::vector<std::pair<primitives::Hash256, primitives::Transaction>> entries;
        {
            // The lock is held only while the entries are copied, so slow peers do not keep
            // writers of the node waiting during the broadcasts.
            auto held = co_await node->read();
            entries = held->mempool_entries();
        }
        if (entries.size() <= largest) {
            co_return;
        }
        TALYX_DEBUG("talyx_node", "Mempool size changed: {} -> {} (new: {})", largest,
                    entries.size(), entries.size() - largest);
        std::unordered_set<primitives::Hash256, node::Hash256Hasher> pooled;
        for (auto& [txid, tx] : entries) {
            pooled.insert(txid);
            // insert reports false for an id already there, so one call both tests and records it.
            if (!sent.insert(txid).second) {
                continue;
            }
            const std::size_t reached =
                co_await peers.broadcast(node::network::message::Tx{std::move(tx)});
            if (reached > 0) {
                TALYX_DEBUG("talyx_node", "TX_BROADCAST_MEMPOOL: txid={}, peers={}",
                            txid.short_hex(), reached);
            }
        }
        // Forgets ids that left the pool, which keeps sent from growing without bound. With A and
        // B sent and B, C and D now pooled, C and D go out and A is dropped.
        std::erase_if(sent,
                      [&](const primitives::Hash256& txid) { return !pooled.contains(txid); });
        largest = entries.size();
    });
}

}  // namespace talyx::cli
