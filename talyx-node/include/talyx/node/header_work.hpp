#pragma once

#include <talyx/node/node_error.hpp>
#include <talyx/primitives/block.hpp>
#include <talyx/primitives/network.hpp>

namespace talyx::node {

// Whether a header, whose hash is given, proves the work of its own target, and that target is
// no easier than the network allows. Checked before a block or header costs anything else.
std::expected<void, NodeError> check_header_work(primitives::NetworkKind network,
                                                 const primitives::BlockHeader& header,
                                                 const primitives::Hash256& hash);

}  // namespace talyx::node
