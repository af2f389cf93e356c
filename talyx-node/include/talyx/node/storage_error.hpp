/*
 * Gathers the failures of the chain database into one closed set: five alternatives that carry
 * text and three that wrap a typed error from the primitives or consensus layer. StateError,
 * ReorgError and NodeError wrap it in turn, so a missing record may read "state error: storage
 * error: not found: ..." by the time it is shown.
 */
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include <talyx/consensus/consensus_error.hpp>
#include <talyx/primitives/primitives_error.hpp>
#include <talyx/primitives/protocol_error.hpp>
#include <talyx/runtime/error.hpp>

namespace talyx::node {

namespace storage_error {

TALYX_ERROR_TAG(Database, "database error: ");
TALYX_ERROR_TAG(Serialization, "serialization error: ");
// An unreadable unspent output arrives here as text, with UtxoDecodeError's own prefix after this
// one: "deserialization error: failed to deserialize UTXO: ...".
TALYX_ERROR_TAG(Deserialization, "deserialization error: ");
// Needed by lookups such as get_block, whose result has no empty form; get_utxo and similar
// queries can return an empty optional instead.
TALYX_ERROR_TAG(NotFound, "not found: ");
TALYX_ERROR_TAG(Corruption, "corruption detected: ");
TALYX_ERROR_TAG(Primitives, "primitives error: ");
TALYX_ERROR_TAG(Protocol, "protocol error: ");
TALYX_ERROR_TAG(Consensus, "consensus error: ");

using Database = runtime::TextVariant<DatabaseTag>;
using Serialization = runtime::TextVariant<SerializationTag>;
using Deserialization = runtime::TextVariant<DeserializationTag>;
using NotFound = runtime::TextVariant<NotFoundTag>;
using Corruption = runtime::TextVariant<CorruptionTag>;
using Primitives = runtime::WrappedVariant<PrimitivesTag, primitives::PrimitivesError>;
using Protocol = runtime::WrappedVariant<ProtocolTag, primitives::ProtocolError>;
using Consensus = runtime::WrappedVariant<ConsensusTag, consensus::ConsensusError>;

}  // namespace storage_error

// The error of the chain database.
struct StorageError : runtime::ErrorEnum<storage_error::Database, storage_error::Serialization,
                                         storage_error::Deserialization, storage_error::NotFound,
                                         storage_error::Corruption, storage_error::Primitives,
                                         storage_error::Protocol, storage_error::Consensus> {
    using ErrorEnum::ErrorEnum;
};

}  // namespace talyx::node
