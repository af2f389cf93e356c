/*
 * Loops over one seed address: dial, register, drive the connection to its end, wait, and dial
 * again. Both failures and normal ends lead back to the dial, with a pause in between. The wait
 * grows while dials fail and starts over once one succeeds.
 */
#include "p2p/seed_connection.hpp"

#include <optional>

#include <talyx/runtime/log.hpp>

#include "p2p/connector_support.hpp"
#include "p2p/drive_peer.hpp"

namespace talyx::cli::p2p {

using namespace node::network;

boost::asio::awaitable<void> seed_connection_task(SocketAddress seed, ContextHandle context,
                                                  ServiceHandle service) {
    const auto text = to_string(seed);
    std::uint64_t backoff = 1;
    // Sleeps for the current back-off, then raises it for the next time: failed dials in a row
    // wait 1, 2, then 4 units.
    auto wait = [&]() -> boost::asio::awaitable<void> {
        co_await runtime::async::sleep_for(context->timings.backoff_unit *
                                           static_cast<std::int64_t>(backoff));
        backoff = next_backoff(backoff);
    };
    while (true) {
        // Counted as under way until the connection is registered or has failed.
        std::optional<SeedDial> dial(co_await start_seed_dial(*context));
        auto connected = co_await connect_within(seed, context->timings.connect_timeout);
        if (!connected) {
            // Given up before the sleep, so that a seed backing off does not hold a place other
            // seeds could dial with.
            dial.reset();
            TALYX_DEBUG("talyx_node::p2p", "Failed to connect to seed {}: {}", text,
                        connected.error().message());
            co_await wait();
            continue;
        }
        TALYX_INFO("talyx_node::p2p", "PEER_SEED_CONNECTED: {}", text);
        // Reset on connecting, not on registering, so a seed that accepts but is then refused by
        // the peer manager is retried after one unit each time.
        backoff = 1;
        auto registered = co_await context->peer_manager.register_peer(seed, true);
        dial.reset();
        if (!registered) {
            TALYX_WARN("talyx_node::p2p", "Rejected outbound seed {}: {}", text,
                       registered.error().message());
            connected->disconnect();
            co_await wait();
            continue;
        }
        auto driven = co_await drive_peer(std::move(*connected), context->listen_addr, service,
                                          context->peer_manager, context->discovery, *registered);
        if (!driven) {
            TALYX_WARN("talyx_node::p2p", "Seed connection error for {}: {}", text,
                       driven.error().message());
            // drive_peer removes the peer itself only on a normal end. After an error it would
            // stay registered while this loop dials the same seed again.
            co_await context->peer_manager.remove_peer(*registered);
        }
        TALYX_INFO("talyx_node::p2p", "PEER_SEED_RECONNECT: {} in {}s", text, backoff);
        co_await wait();
    }
}

}  // namespace talyx::cli::p2p
