#pragma once

#include <talyx/node/node_handle.hpp>

// The files that hold the node print their banners with kSeparator.
#include "console/separator.hpp"

namespace talyx::cli {

using node::NodeHandle;

}  // namespace talyx::cli
