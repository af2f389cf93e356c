/*
 * Checks a block hash against the fixed genesis hash of its network. Only height 0 is compared:
 * any other height passes, and so does any block on devnet, which has no checkpoint. A mismatch
 * reports both hashes as hex.
 */
#include <fmt/format.h>

#include <talyx/node/genesis.hpp>
#include <talyx/runtime/hex.hpp>

namespace talyx::node {

std::string checkpoint_error::InvalidCheckpointData::message() const {
    return fmt::format("invalid checkpoint data at height {}", height);
}

std::string checkpoint_error::HashMismatch::message() const {
    return fmt::format("block at height {} has hash {}, expected checkpoint {}", height, actual,
                       expected);
}

namespace checkpoints {

namespace {

// The hash of each network's genesis block; devnet has none.
std::string_view genesis_checkpoint(primitives::NetworkKind network) {
    switch (network) {
        case primitives::NetworkKind::devnet:
            return {};
        case primitives::NetworkKind::testnet:
            return "27e5819d7535d91c3b2e696d4a252468b270aa8b9320e03939a0aa4a371de36e";
        case primitives::NetworkKind::mainnet:
            return "79c9b5714a525c625bbf8c094f575392af3d2b10a66285fb3f115be583eb7fce";
    }
    // Reached only by a value outside the enumerators, which is then treated like a network
    // without a checkpoint.
    return {};
}

}  // namespace

std::expected<void, CheckpointError> verify_checkpoint(primitives::NetworkKind network,
                                                       std::uint32_t height,
                                                       const primitives::Hash256& hash) {
    std::string_view expected = genesis_checkpoint(network);
    if (expected.empty() || height != 0) {
        return {};
    }
    primitives::Hash256 checkpoint;
    // The comparison is made on bytes, so the constant is decoded first. One that does not decode
    // is reported as bad checkpoint data and not as a mismatch, since the block is not at fault.
    if (!runtime::from_hex_into(expected, checkpoint.bytes)) {
        return std::unexpected(checkpoint_error::InvalidCheckpointData{0});
    }
    if (hash == checkpoint) {
        return {};
    }
    return std::unexpected(checkpoint_error::HashMismatch{0, std::string(expected), hash.to_hex()});
}

}  // namespace checkpoints

}  // namespace talyx::node
