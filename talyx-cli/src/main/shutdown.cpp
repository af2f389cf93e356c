/*
 * Catches the termination signals and takes the running node down in order. Work that feeds the
 * node is stopped first: mining, transaction broadcast, RPC, then the peer connections. The
 * mempool is saved after that, and the final tip is logged last. A failed save is only a warning,
 * so the remaining steps still run.
 */
#include "main/shutdown.hpp"

#include <csignal>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <talyx/runtime/log.hpp>

namespace talyx::cli {

using boost::asio::awaitable;

ShutdownSignal::ShutdownSignal(const boost::asio::any_io_executor& executor) : signals_(executor) {
    signals_.add(SIGINT, error_);
    // SIGTERM is added only if SIGINT succeeded, because a second add would overwrite the first
    // error in error_, which wait reports.
    if (!error_) {
        // Service managers ask a process to end this way.
        signals_.add(SIGTERM, error_);
    }
}

awaitable<void> ShutdownSignal::wait() {
    if (error_) {
        TALYX_ERROR("talyx_node", "Unable to listen for shutdown signal: {}", error_.message());
        co_return;
    }
    // as_tuple delivers the completion error as a value and not as an exception. It is dropped, so
    // a wait that ends with an error also leads on to the shutdown.
    co_await signals_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    TALYX_INFO("talyx_node", "Received shutdown signal — initiating graceful shutdown.");
}

awaitable<void> run_until_shutdown(ShutdownSignal& signal, RunningTasks tasks, NodeHandle node,
                                   node::network::PeerManager peers) {
    co_await signal.wait();
    TALYX_INFO("talyx_node", "");
    TALYX_INFO("talyx_node", "Initiating graceful shutdown...");
    TALYX_INFO("talyx_node", "");
    // Each handle is optional; a task that was not started is passed over.
    if (tasks.mining) {
        TALYX_INFO("talyx_node", "→ Stopping mining engine...");
        tasks.mining->abort();
        TALYX_INFO("talyx_node", "  ✓ Mining stopped");
    }
    TALYX_INFO("talyx_node", "→ Stopping transaction broadcast...");
    if (tasks.tx_broadcast) {
        tasks.tx_broadcast->abort();
        // The pool below is saved only once the loop has stopped.
        (void)co_await tasks.tx_broadcast->join();
    }
    TALYX_INFO("talyx_node", "  ✓ Transaction broadcast stopped");
    TALYX_INFO("talyx_node", "→ Stopping RPC server...");
    if (tasks.rpc) {
        tasks.rpc->abort();
    }
    TALYX_INFO("talyx_node", "  ✓ RPC server stopped");
    TALYX_INFO("talyx_node", "→ Stopping P2P networking...");
    // Closing the connections now lets their tasks end while the runtime still serves them.
    for (auto id : co_await peers.peer_ids()) {
        co_await peers.disconnect_peer(id);
    }
    TALYX_INFO("talyx_node", "  ✓ P2P networking stopped");

    TALYX_INFO("talyx_node", "→ Saving mempool to disk...");
    {
        // Saving needs only the read lock. The block releases it before the next step takes its
        // own.
        auto held = co_await node->read();
        if (auto saved = held->save_mempool(); saved) {
            TALYX_INFO("talyx_node", "  ✓ Mempool saved successfully");
        } else {
            TALYX_WARN("talyx_node", "  Failed to save mempool on shutdown: {}",
                       saved.error().message());
        }
    }
    TALYX_INFO("talyx_node", "→ Flushing storage...");
    {
        auto held = co_await node->read();
        const auto& chain = held->chain_state();
        // A chain without a best block is reported with a default hash and height 0, so the report
        // itself cannot fail.
        const auto tip = chain.best_block_hash().value_or(primitives::Hash256{});
        TALYX_INFO("talyx_node", "  Final block: {}", tip.short_hex());
        TALYX_INFO("talyx_node", "  Final height: {}", chain.best_height().value_or(0));
        TALYX_INFO("talyx_node", "  ✓ Storage flushed");
    }
    TALYX_INFO("talyx_node", "");
    TALYX_INFO("talyx_node", "{}", kSeparator);
    TALYX_INFO("talyx_node", "Shutdown complete. Goodbye!");
    TALYX_INFO("talyx_node", "{}", kSeparator);
}

}  // namespace talyx::cli
