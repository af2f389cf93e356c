#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include <talyx/primitives/primitives_error.hpp>
#include <talyx/runtime/error.hpp>

namespace talyx::primitives {

namespace protocol_error {

TALYX_ERROR_TAG(InvalidTransaction, "invalid transaction: ");
TALYX_ERROR_TAG(Serialization, "serialization error: ");
TALYX_ERROR_TAG(Deserialization, "deserialization error: ");
TALYX_ERROR_TAG(Primitives, "primitives error: ");

using InvalidTransaction = runtime::TextVariant<InvalidTransactionTag>;
using Serialization = runtime::TextVariant<SerializationTag>;
using Deserialization = runtime::TextVariant<DeserializationTag>;
using Primitives = runtime::WrappedVariant<PrimitivesTag, PrimitivesError>;

// The signature layer sits above this one, so its error arrives here already rendered.
TALYX_ERROR_TAG(Crypto, "crypto error: ");
using Crypto = runtime::WrappedVariant<CryptoTag, runtime::RenderedError>;

}  // namespace protocol_error

// The error of the transaction layer.
struct ProtocolError
    : runtime::ErrorEnum<protocol_error::InvalidTransaction, protocol_error::Serialization,
                         protocol_error::Deserialization, protocol_error::Primitives,
                         protocol_error::Crypto> {
    using ErrorEnum::ErrorEnum;
};

}  // namespace talyx::primitives
