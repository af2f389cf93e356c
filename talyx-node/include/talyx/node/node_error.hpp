#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include <talyx/consensus/consensus_error.hpp>
#include <talyx/consensus/validation_error.hpp>
#include <talyx/node/fork_error.hpp>
#include <talyx/node/genesis.hpp>
#include <talyx/node/mempool_error.hpp>
#include <talyx/node/state_error.hpp>
#include <talyx/node/storage_error.hpp>
#include <talyx/primitives/protocol_error.hpp>
#include <talyx/runtime/error.hpp>

namespace talyx::node {

namespace node_error {

using runtime::debug::field;

TALYX_ERROR_TAG(State, "state error: ");
TALYX_ERROR_TAG(Mempool, "mempool error: ");
TALYX_ERROR_TAG(Validation, "validation error: ");
TALYX_ERROR_TAG(Storage, "storage error: ");
TALYX_ERROR_TAG(Protocol, "protocol error: ");
TALYX_ERROR_TAG(Fork, "fork error: ");
TALYX_ERROR_TAG(Reorg, "reorg error: ");
TALYX_ERROR_TAG(Consensus, "consensus error: ");
TALYX_ERROR_TAG(Checkpoint, "checkpoint violation: ");

using State = runtime::WrappedVariant<StateTag, StateError>;
using Mempool = runtime::WrappedVariant<MempoolTag, MempoolError>;
using Validation = runtime::WrappedVariant<ValidationTag, consensus::ValidationError>;
using Storage = runtime::WrappedVariant<StorageTag, StorageError>;
using Protocol = runtime::WrappedVariant<ProtocolTag, primitives::ProtocolError>;
using Fork = runtime::WrappedVariant<ForkTag, ForkError>;
using Reorg = runtime::WrappedVariant<ReorgTag, ReorgError>;
using Consensus = runtime::WrappedVariant<ConsensusTag, consensus::ConsensusError>;
using Checkpoint = runtime::WrappedVariant<CheckpointTag, CheckpointError>;

// The block is stored already, perhaps by another task since the caller looked. The text is the
// one peers have always been sent for it.
TALYX_ERROR_TAG(AlreadyStored, "state error: block not found: block already exists");
using AlreadyStored = runtime::UnitVariant<AlreadyStoredTag>;

struct ReorgTooDeep {
    static constexpr std::string_view debug_name = "ReorgTooDeep";
    std::uint32_t depth = 0;
    std::uint32_t max = 0;
    auto debug_fields() const { return std::tuple{field("depth", depth), field("max", max)}; }
    std::string message() const;
    bool operator==(const ReorgTooDeep&) const = default;
};

struct TooManyForksAtHeight {
    static constexpr std::string_view debug_name = "TooManyForksAtHeight";
    std::uint32_t height = 0;
    std::uint64_t count = 0;
    std::uint64_t max = 0;
    auto debug_fields() const {
        return std::tuple{field("height", height), field("count", count), field("max", max)};
    }
    std::string message() const;
    bool operator==(const TooManyForksAtHeight&) const = default;
};

}  // namespace node_error

// The error of every Node operation.
struct NodeError
    : runtime::ErrorEnum<node_error::State, node_error::Mempool, node_error::Validation,
                         node_error::Storage, node_error::Protocol, node_error::Fork,
                         node_error::Reorg, node_error::Consensus, node_error::Checkpoint,
                         node_error::ReorgTooDeep, node_error::TooManyForksAtHeight,
                         node_error::AlreadyStored> {
    using ErrorEnum::ErrorEnum;
};

// A missing or unusable ancestor, or an overflow of heights or work, as the node reports it.
NodeError block_not_found(std::string text);

// Whether the failure is the node's own, its database's, rather than the block's: such a block is
// not invalid, and is tried again once writes work.
bool is_local_failure(const NodeError& error);

}  // namespace talyx::node
