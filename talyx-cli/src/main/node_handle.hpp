#pragma once

#include <memory>

#include <talyx/node/node.hpp>
#include <talyx/runtime/async/rw_lock.hpp>

// The files that hold the node print their banners with kSeparator.
#include "console/separator.hpp"

namespace talyx::cli {

// The one Node of the process, behind its reader-writer lock.
using NodeHandle = std::shared_ptr<runtime::async::RwLock<node::Node>>;

}  // namespace talyx::cli
