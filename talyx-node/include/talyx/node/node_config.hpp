#pragma once

// The node program's configuration, and the check it runs before building the node.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>

#include <talyx/primitives/network.hpp>
#include <talyx/runtime/error.hpp>

namespace talyx::node {

namespace config_error {

TALYX_ERROR_TAG(InvalidDataDir, "invalid data directory: ");
TALYX_ERROR_TAG(InvalidMempoolSize, "invalid mempool size: ");
TALYX_ERROR_TAG(InvalidNetwork, "invalid network: ");

using InvalidDataDir = runtime::TextVariant<InvalidDataDirTag>;
using InvalidMempoolSize = runtime::TextVariant<InvalidMempoolSizeTag>;
using InvalidNetwork = runtime::TextVariant<InvalidNetworkTag>;

}  // namespace config_error

struct ConfigError
    : runtime::ErrorEnum<config_error::InvalidDataDir, config_error::InvalidMempoolSize,
                         config_error::InvalidNetwork> {
    using ErrorEnum::ErrorEnum;
};

struct NodeConfig {
    // Holds the chain database and "mempool.dat".
    std::filesystem::path data_dir;
    primitives::NetworkKind network = primitives::NetworkKind::devnet;
    // The pool's byte and entry limits; both must be above 0.
    std::uint64_t mempool_max_size = 300'000'000;
    std::uint64_t mempool_max_count = 50'000;
    // Base units per canonical byte that submitted transactions must pay.
    std::uint64_t min_fee_rate = 1;
    // Threads that check a block's signatures, the accepting one included; 0 means one per core.
    std::size_t verification_threads = 0;

    std::expected<void, ConfigError> validate() const;
};

}  // namespace talyx::node
