/*
 * Runs the accepting side for as long as the task lives: take a connection, register its peer,
 * then hand both to a detached task. The loop itself never reads from a peer, so a slow one does
 * not hold up the next accept. A failed accept or a refused registration costs only that round;
 * cancellation ends the loop.
 */
#include "p2p/listener_task.hpp"

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/this_coro.hpp>

#include <talyx/runtime/async/task.hpp>
#include <talyx/runtime/log.hpp>

#include "p2p/connector_support.hpp"
#include "p2p/drive_peer.hpp"

namespace talyx::cli::p2p {

using namespace node::network;

boost::asio::awaitable<void> accept_loop(Listener listener, ContextHandle context,
                                         ServiceHandle service) {
    auto executor = co_await boost::asio::this_coro::executor;
    // The bound address: with port 0 it names the port the system chose.
    TALYX_INFO("talyx_node::p2p", "P2P listener started on {}",
               to_string(listener.local_address().value_or(context->listen_addr)));
    while (true) {
        auto accepted = co_await listener.accept();
        if (!accepted) {
            // An aborted task's accept ends this way at shutdown: nothing went wrong.
            const auto cancelled =
                (co_await boost::asio::this_coro::cancellation_state).cancelled();
            if (cancelled != boost::asio::cancellation_type::none) {
                TALYX_DEBUG("talyx_node::p2p", "Listener stopped: {}", accepted.error().message());
                co_return;
            }
            TALYX_ERROR("talyx_node::p2p", "Accept error: {}", accepted.error().message());
            // An error that persists, such as having no file descriptors left, would fail again at
            // once; the pause keeps the loop from spinning and flooding the log.
            co_await runtime::async::sleep_for(context->timings.accept_error_pause);
            continue;
        }
        auto& [connection, peer] = *accepted;
        TALYX_INFO("talyx_node::p2p", "PEER_INBOUND: {}", to_string(peer));
        // Registration comes before the connection task because that task needs the peer's id.
        // `false` marks the peer as inbound; seed connections register with `true`.
        auto registered = co_await context->peer_manager.register_peer(peer, false);
        if (!registered) {
            TALYX_WARN("talyx_node::p2p", "Rejected inbound peer {}: {}", to_string(peer),
                       registered.error().message());
            connection.disconnect();
            continue;
        }
        // The connection moves into the task, which owns it from here on. `peer` is copied, and
        // `accepted` is replaced by a new result in the next round.
        runtime::async::spawn(
            executor,
            inbound_connection_task(std::move(connection), context->listen_addr, service,
                                    context->peer_manager, context->discovery, *registered, peer));
    }
}

}  // namespace talyx::cli::p2p
