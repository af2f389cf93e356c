#pragma once

#include <chrono>
#include <cstdint>
#include <expected>

#include <boost/asio/awaitable.hpp>

#include <talyx/node/network/transport.hpp>
#include <talyx/runtime/async/sleep.hpp>

namespace talyx::cli::p2p {

inline constexpr std::uint64_t kMaxBackoff = 60;

// 1, 2, 4, ... 32, then 60 for ever.
std::uint64_t next_backoff(std::uint64_t current);

// An outbound TCP connection that gives up after `limit`.
boost::asio::awaitable<std::expected<node::network::Connection, node::network::TransportError>>
connect_within(node::network::SocketAddress address, std::chrono::steady_clock::duration limit);

}  // namespace talyx::cli::p2p
