#pragma once

#include <talyx/consensus/validation_error.hpp>
#include <talyx/crypto/crypto_error.hpp>
#include <talyx/primitives/primitives_error.hpp>
#include <talyx/primitives/protocol_error.hpp>
#include <talyx/runtime/error.hpp>

namespace talyx::consensus {

namespace consensus_error {

TALYX_ERROR_TAG(InvalidBlock, "invalid block: ");
TALYX_ERROR_TAG(InvalidBlockHeader, "invalid block header: ");
TALYX_ERROR_TAG(Primitives, "primitives error: ");
TALYX_ERROR_TAG(Protocol, "protocol error: ");
TALYX_ERROR_TAG(Crypto, "crypto error: ");
TALYX_ERROR_TAG(ChainView, "chain view error: ");

using InvalidBlock = runtime::TextVariant<InvalidBlockTag>;
using InvalidBlockHeader = runtime::TextVariant<InvalidBlockHeaderTag>;
using Primitives = runtime::WrappedVariant<PrimitivesTag, primitives::PrimitivesError>;
using Protocol = runtime::WrappedVariant<ProtocolTag, primitives::ProtocolError>;
using Crypto = runtime::WrappedVariant<CryptoTag, crypto::CryptoError>;
// The chain could not be read while a block's transactions were checked: no rule was broken.
using ChainView = runtime::WrappedVariant<ChainViewTag, ValidationError>;

// A rule of its own, though its text reads like any other InvalidBlock: peers are told that the
// block repeats a transaction.
TALYX_ERROR_TAG(DuplicateTransaction, "invalid block: duplicate transaction in block");
using DuplicateTransaction = runtime::UnitVariant<DuplicateTransactionTag>;

}  // namespace consensus_error

// The error of the block rules. Every rule violation is an InvalidBlock with the rule's text; a
// failed output sum arrives as Protocol, and a chain read that failed as ChainView.
struct ConsensusError
    : runtime::ErrorEnum<consensus_error::InvalidBlock, consensus_error::InvalidBlockHeader,
                         consensus_error::Primitives, consensus_error::Protocol,
                         consensus_error::Crypto, consensus_error::ChainView,
                         consensus_error::DuplicateTransaction> {
    using ErrorEnum::ErrorEnum;
};

}  // namespace talyx::consensus
