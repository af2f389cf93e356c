#pragma once

#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <talyx/guard/shared_guard.hpp>
#include <talyx/node/network/network_service.hpp>
#include <talyx/primitives/block.hpp>

#include "main/node_handle.hpp"

namespace talyx::cli {

// Observes one block accepted from a peer under the guard's write lock; the alerts it raises
// are kept by the guard only.
boost::asio::awaitable<void> guard_observe_task(guard::SharedGuard guard, primitives::Block block,
                                                std::uint64_t height);

// The network service's hook: copies the block into an observation task of its own and returns
// at once, so the guard never holds up a block. The executor must belong to an io_context.
std::shared_ptr<const node::network::GuardHook> guard_hook(guard::SharedGuard guard,
                                                           boost::asio::any_io_executor executor);

// The mining loop's view of its own block: the block, then the pool's size, each under the
// guard's lock alone; each alert raised for the block is logged.
boost::asio::awaitable<void> observe_mined_block(const guard::SharedGuard& guard,
                                                 const NodeHandle& node,
                                                 const primitives::Block& block,
                                                 std::uint64_t height);

}  // namespace talyx::cli
