/*
 * Finds and dials peers from the shared list of known addresses. When a pass is due,
 * discovery_loop lets addresses_to_dial choose, enters each choice in the shared dialing set and
 * spawns connect_discovered_peer for it. That task connects, registers the peer, drives the
 * connection and finally takes the address out of the set. The discovery list and the dialing set
 * each have their own mutex, held for short steps and not across a wait.
 */
#include "p2p/discovery_loop.hpp"

#include <vector>

#include <boost/asio/this_coro.hpp>

#include <talyx/runtime/async/task.hpp>
#include <talyx/runtime/log.hpp>

#include "p2p/connector_support.hpp"
#include "p2p/drive_peer.hpp"

namespace talyx::cli::p2p {

using namespace node::network;

namespace {

bool is_due(P2pContext& context) {
    std::lock_guard lock(context.discovery->mutex);
    return context.discovery->discovery.should_discover();
}

// Returns its own list, so the caller can suspend while walking it without holding the mutex.
std::vector<SocketAddress> known(P2pContext& context) {
    std::lock_guard lock(context.discovery->mutex);
    return context.discovery->discovery.known_addresses();
}

void mark_pass(P2pContext& context) {
    std::lock_guard lock(context.discovery->mutex);
    context.discovery->discovery.mark_discovery();
}

bool is_dialing(P2pContext& context, const SocketAddress& address) {
    std::lock_guard lock(context.dialing.mutex);
    return context.dialing.addresses.contains(address);
}

boost::asio::awaitable<std::vector<SocketAddress>> addresses_to_dial(P2pContext& context) {
    // Read once for the whole pass; the loop then counts its own choices against it. With 3 free
    // slots and 10 suitable addresses, the first 3 are taken.
    auto free = co_await free_outbound_slots(context);
    std::vector<SocketAddress> chosen;
    for (const auto& address : known(context)) {
        if (chosen.size() >= free) {
            break;
        }
        if (is_own_endpoint(address, context.listen_addr) ||
            co_await context.peer_manager.is_connected(address) || is_dialing(context, address)) {
            continue;
        }
        chosen.push_back(address);
    }
    co_return chosen;
}

}  // namespace

boost::asio::awaitable<void> discovery_loop(ContextHandle context, ServiceHandle service) {
    auto executor = co_await boost::asio::this_coro::executor;
    while (true) {
        if (is_due(*context)) {
            auto chosen = co_await addresses_to_dial(*context);
            if (!chosen.empty()) {
                TALYX_DEBUG("talyx_node::p2p", "DISCOVERY_LOOP: attempting {} new peers",
                            chosen.size());
            }
            for (const auto& address : chosen) {
                {
                    // Entered before the task is spawned, so a later look at the set finds the
                    // address even if the task has not run yet.
                    std::lock_guard lock(context->dialing.mutex);
                    context->dialing.addresses.insert(address);
                }
                runtime::async::spawn(executor, connect_discovered_peer(address, context, service));
            }
            // Marked even when nothing was chosen, so a pass without candidates counts as done
            // too.
            mark_pass(*context);
        }
        co_await runtime::async::sleep_for(context->timings.discovery_tick);
    }
}

boost::asio::awaitable<void> connect_discovered_peer(SocketAddress address, ContextHandle context,
                                                     ServiceHandle service) {
    const auto text = to_string(address);
    auto connected = co_await connect_within(address, context->timings.connect_timeout);
    if (!connected) {
        TALYX_DEBUG("talyx_node::p2p", "Failed to connect to discovered peer {}: {}", text,
                    connected.error().message());
    } else {
        TALYX_INFO("talyx_node::p2p", "PEER_DISCOVERED_CONNECTED: {}", text);
        auto registered = co_await context->peer_manager.register_peer(address, true);
        if (!registered) {
            TALYX_DEBUG("talyx_node::p2p", "Rejected discovered peer {}: {}", text,
                        registered.error().message());
            connected->disconnect();
        } else if (auto driven =
                       co_await drive_peer(std::move(*connected), context->listen_addr, service,
                                           context->peer_manager, context->discovery, *registered);
                   !driven) {
            TALYX_DEBUG("talyx_node::p2p", "Discovered peer error for {}: {}", text,
                        driven.error().message());
            // drive_peer removes the peer itself when it ends regularly, but not when it returns
            // an error, so the entry is removed here.
            co_await context->peer_manager.remove_peer(*registered);
        }
    }
    // Reached after a failed connect, a refused registration and an ended connection alike. An
    // address left in the set would be passed over by later passes.
    std::lock_guard lock(context->dialing.mutex);
    context->dialing.addresses.erase(address);
}

}  // namespace talyx::cli::p2p
