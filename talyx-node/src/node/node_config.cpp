/*
 * Rejects settings whose mempool limits are zero, checking the size before the count and reporting
 * the first one found.
 */
#include <talyx/node/node_config.hpp>

namespace talyx::node {

std::expected<void, ConfigError> NodeConfig::validate() const {
    if (mempool_max_size == 0) {
        return std::unexpected(config_error::InvalidMempoolSize{"must be > 0"});
    }
    if (mempool_max_count == 0) {
        return std::unexpected(config_error::InvalidMempoolSize{"count must be > 0"});
    }
    return {};
}

}  // namespace talyx::node
