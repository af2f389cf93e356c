/*
 * Limits how many outbound connections are attempted and how long each attempt may take.
 * start_seed_dial polls free_outbound_slots until there is room and returns a SeedDial, which that
 * count includes from then on.
 */
#include "p2p/connector_support.hpp"

#include <talyx/runtime/async/timeout.hpp>

namespace talyx::cli::p2p {

using namespace node::network;

boost::asio::awaitable<std::size_t> free_outbound_slots(P2pContext& context) {
    std::size_t used = 0;
    for (auto id : co_await context.peer_manager.peer_ids()) {
        auto peer = co_await context.peer_manager.get_peer(id);
        used += peer && peer->is_outbound ? 1 : 0;
    }
    {
        std::lock_guard lock(context.dialing.mutex);
        used += context.dialing.addresses.size();
    }
    used += context.seed_dials.in_flight;
    // Compared before subtracting, as the unsigned difference would wrap: 10 used of 8 gives 0.
    co_return used < context.max_outbound ? context.max_outbound - used : 0;
}

boost::asio::awaitable<SeedDial> start_seed_dial(P2pContext& context) {
    // Held until the SeedDial has been counted, so the next waiting task sees that slot as taken
    // and two tasks cannot claim the same one.
    auto turn = co_await context.seed_dials.turn.lock();
    while (co_await free_outbound_slots(context) == 0) {
        co_await runtime::async::sleep_for(context.timings.backoff_unit);
    }
    co_return SeedDial(context.seed_dials);
}

std::uint64_t next_backoff(std::uint64_t current) {
    return current * 2 >= kMaxBackoff ? kMaxBackoff : current * 2;
}

boost::asio::awaitable<std::expected<Connection, TransportError>> connect_within(
    SocketAddress address, std::chrono::steady_clock::duration limit) {
    auto connected = co_await runtime::async::with_timeout(connect(address), limit);
    if (!connected) {
        co_return std::unexpected(transport_error::Io{IoKind::timed_out, "connect timed out"});
    }
    co_return std::move(*connected);
}

}  // namespace talyx::cli::p2p
