#pragma once

#include <expected>

#include <talyx/primitives/network.hpp>

#include "main/args.hpp"
#include "main/node_handle.hpp"
#include "main/startup_error.hpp"

namespace talyx::cli {

// The start-up from the data directory to the node behind its lock: creates a missing data
// directory, builds and checks the configuration, opens the chain and reports its tip.
std::expected<NodeHandle, StartupError> open_node(const Args& args,
                                                  primitives::NetworkKind network);

}  // namespace talyx::cli
