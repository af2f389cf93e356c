#pragma once

// The fixed first block of each network, which every node builds itself, and the checkpoints a
// block at a checkpointed height must match.

#include <cstdint>
#include <expected>
#include <string>
#include <tuple>

#include <talyx/primitives/block.hpp>
#include <talyx/primitives/network.hpp>
#include <talyx/runtime/error.hpp>

namespace talyx::node {

namespace genesis {

primitives::Block genesis_block(primitives::NetworkKind network);

}  // namespace genesis

namespace checkpoint_error {

struct InvalidCheckpointData {
    static constexpr std::string_view debug_name = "InvalidCheckpointData";
    std::uint32_t height = 0;
    auto debug_values() const { return std::tie(height); }
    std::string message() const;
    bool operator==(const InvalidCheckpointData&) const = default;
};

struct HashMismatch {
    static constexpr std::string_view debug_name = "HashMismatch";
    std::uint32_t height = 0;
    std::string expected;
    std::string actual;
    auto debug_fields() const {
        return std::tuple{runtime::debug::field("height", height),
                          runtime::debug::field("expected", expected),
                          runtime::debug::field("actual", actual)};
    }
    std::string message() const;
    bool operator==(const HashMismatch&) const = default;
};

}  // namespace checkpoint_error

struct CheckpointError
    : runtime::ErrorEnum<checkpoint_error::InvalidCheckpointData, checkpoint_error::HashMismatch> {
    using ErrorEnum::ErrorEnum;
};

namespace checkpoints {

// Succeeds unless the network has a checkpoint at this height and the hash differs from it.
std::expected<void, CheckpointError> verify_checkpoint(primitives::NetworkKind network,
                                                       std::uint32_t height,
                                                       const primitives::Hash256& hash);

}  // namespace checkpoints

}  // namespace talyx::node
