/*
 * Opens the guard from the data directory and hands it out behind a shared read-write lock; a
 * failure to open becomes a logged warning and a null result, not an error.
 */
#include "main/guard_startup.hpp"

#include <talyx/runtime/log.hpp>

namespace talyx::cli {

guard::SharedGuard start_guard(const std::filesystem::path& data_dir) {
    TALYX_INFO("talyx_node", "Initialising TalyxMind neural guardian...");
    auto opened = guard::NetworkGuard::open(data_dir);
    if (!opened) {
        TALYX_WARN("talyx_node", "TalyxMind failed to initialise ({}); running without guard",
                   opened.error().message());
        // Users of the guard must test for null first, as mining_loop does before it observes a
        // block.
        return nullptr;
    }
    TALYX_INFO("talyx_node", "✓ TalyxMind active — ML-DSA-87 cognitive fingerprint ready");
    return std::make_shared<runtime::async::RwLock<guard::NetworkGuard>>(std::move(*opened));
}

}  // namespace talyx::cli
