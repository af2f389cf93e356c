/*
 * Sorts failures into two nested sets: StateError for opening the chain state, installing genesis,
 * connecting blocks and querying, and ReorgError for disconnecting blocks and finding fork points.
 * Errors from lower layers are wrapped rather than flattened, so the inner value stays typed and
 * its text follows the outer prefix. A database failure can reach a ReorgError by two routes,
 * directly as Storage or inside State, so code that looks for one must test both.
 */
#pragma once

#include <string>
#include <string_view>

#include <talyx/consensus/consensus_error.hpp>
#include <talyx/node/storage_error.hpp>
#include <talyx/primitives/hash256.hpp>
#include <talyx/primitives/protocol_error.hpp>
#include <talyx/runtime/error.hpp>

namespace talyx::node {

namespace state_error {

TALYX_ERROR_TAG(GenesisNotInitialized, "genesis not initialized");
using GenesisNotInitialized = runtime::UnitVariant<GenesisNotInitializedTag>;

TALYX_ERROR_TAG(GenesisAlreadyInitialized, "genesis already initialized");
using GenesisAlreadyInitialized = runtime::UnitVariant<GenesisAlreadyInitializedTag>;

// node_error::AlreadyStored spells this prefix out in its own fixed text, "state error: block not
// found: block already exists", so rewording it here makes the two differ.
TALYX_ERROR_TAG(BlockNotFound, "block not found: ");
TALYX_ERROR_TAG(Storage, "storage error: ");
TALYX_ERROR_TAG(Consensus, "consensus error: ");
TALYX_ERROR_TAG(Protocol, "protocol error: ");

using BlockNotFound = runtime::TextVariant<BlockNotFoundTag>;
using Storage = runtime::WrappedVariant<StorageTag, StorageError>;
using Consensus = runtime::WrappedVariant<ConsensusTag, consensus::ConsensusError>;
using Protocol = runtime::WrappedVariant<ProtocolTag, primitives::ProtocolError>;

}  // namespace state_error

// The error of the chain state.
struct StateError
    : runtime::ErrorEnum<state_error::GenesisNotInitialized, state_error::GenesisAlreadyInitialized,
                         state_error::BlockNotFound, state_error::Storage, state_error::Consensus,
                         state_error::Protocol> {
    using ErrorEnum::ErrorEnum;
};

namespace reorg_error {

TALYX_ERROR_TAG(State, "state error: ");
TALYX_ERROR_TAG(Storage, "storage error: ");

using State = runtime::WrappedVariant<StateTag, StateError>;
using Storage = runtime::WrappedVariant<StorageTag, StorageError>;

// Written out by hand because it carries a hash, where the alternatives around it carry a wrapped
// error or nothing.
struct UndoNotFound {
    static constexpr std::string_view debug_name = "UndoNotFound";
    primitives::Hash256 block_hash;
    // std::tie refers to block_hash in place, so the tuple must not outlive this error.
    auto debug_values() const { return std::tie(block_hash); }
    std::string message() const {
        return "undo data not found for block: " + runtime::debug::to_string(block_hash);
    }
    bool operator==(const UndoNotFound&) const = default;
};

TALYX_ERROR_TAG(ForkPointNotFound, "fork point not found");
using ForkPointNotFound = runtime::UnitVariant<ForkPointNotFoundTag>;

}  // namespace reorg_error

// The error of disconnecting blocks and finding where two branches meet.
struct ReorgError : runtime::ErrorEnum<reorg_error::State, reorg_error::Storage,
                                       reorg_error::UndoNotFound, reorg_error::ForkPointNotFound> {
    using ErrorEnum::ErrorEnum;
};

}  // namespace talyx::node
