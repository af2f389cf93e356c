#include "p2p/connector_support.hpp"

#include <talyx/runtime/async/timeout.hpp>

namespace talyx::cli::p2p {

using namespace node::network;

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
