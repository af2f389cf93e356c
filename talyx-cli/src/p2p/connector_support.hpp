#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include <talyx/node/network/transport.hpp>
#include <talyx/runtime/async/sleep.hpp>

#include "p2p/p2p_context.hpp"

namespace talyx::cli::p2p {

inline constexpr std::uint64_t kMaxBackoff = 60;

// 1, 2, 4, ... 32, then 60 for ever.
std::uint64_t next_backoff(std::uint64_t current);

// An outbound TCP connection that gives up after `limit`.
boost::asio::awaitable<std::expected<node::network::Connection, node::network::TransportError>>
connect_within(node::network::SocketAddress address, std::chrono::steady_clock::duration limit);

// Outbound slots neither taken by a registered peer nor promised to a dial under way.
boost::asio::awaitable<std::size_t> free_outbound_slots(P2pContext& context);

// A seed dial counted as under way until it goes.
class SeedDial {
  public:
    explicit SeedDial(SeedDials& dials) : dials_(&dials) { ++dials_->in_flight; }
    SeedDial(SeedDial&& other) noexcept : dials_(std::exchange(other.dials_, nullptr)) {}
    SeedDial& operator=(SeedDial&&) = delete;
    ~SeedDial() {
        if (dials_ != nullptr) {
            --dials_->in_flight;
        }
    }

  private:
    SeedDials* dials_;
};

// Waits for the seed task's turn and then for a free outbound slot, checked once per back-off
// unit by the task whose turn it is.
boost::asio::awaitable<SeedDial> start_seed_dial(P2pContext& context);

}  // namespace talyx::cli::p2p
