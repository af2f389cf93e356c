#pragma once

#include <memory>

#include <talyx/node/node.hpp>
#include <talyx/runtime/async/rw_lock.hpp>

namespace talyx::cli {

// The one Node of the process, behind its reader-writer lock.
using NodeHandle = std::shared_ptr<runtime::async::RwLock<node::Node>>;

// Lines of 59 "═", around banners.
inline constexpr std::string_view kSeparator =
    "═══════════════════════════════════════════════════════════";

}  // namespace talyx::cli
