#pragma once

#include <memory>

#include <talyx/node/node.hpp>
#include <talyx/runtime/async/rw_lock.hpp>

namespace talyx::node {

// The one Node of the process, behind its reader-writer lock.
using NodeHandle = std::shared_ptr<runtime::async::RwLock<Node>>;

}  // namespace talyx::node
