/*
 * Defines the reasons for which a transaction may be refused, each as its own small type, and
 * joins them in one sum type that checks return inside std::expected. Reasons without data, with a
 * text or with a lower layer's error are built from runtime templates and a tag that holds the
 * wording. Reasons with numbers or hashes are plain structs that carry their own message and debug
 * data. The chain's errors arrive already rendered, so this layer needs no type from the node
 * above it.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include <talyx/crypto/crypto_error.hpp>
#include <talyx/primitives/hash256.hpp>
#include <talyx/primitives/primitives_error.hpp>
#include <talyx/primitives/protocol_error.hpp>
#include <talyx/runtime/error.hpp>

namespace talyx::consensus {

namespace validation_error {

using runtime::debug::field;

// The tag texts follow the variant kind chosen below. Those used with UnitVariant are whole
// messages, while those used with TextVariant or WrappedVariant end in a colon and a space,
// because a detail belongs after them. Changing a tag's kind therefore means changing its text as
// well.
TALYX_ERROR_TAG(CoinbaseNotAllowed, "transaction is coinbase (not allowed in mempool)");
TALYX_ERROR_TAG(NoInputs, "transaction has no inputs");
TALYX_ERROR_TAG(NoOutputs, "transaction has no outputs");
TALYX_ERROR_TAG(InsufficientValue, "insufficient input value");
TALYX_ERROR_TAG(InvalidSignature, "signature verification failed");
TALYX_ERROR_TAG(InputNotFound, "input not found: ");
TALYX_ERROR_TAG(ConfidentialTx, "confidential transaction error: ");
TALYX_ERROR_TAG(Primitives, "primitives error: ");
TALYX_ERROR_TAG(Protocol, "protocol error: ");
TALYX_ERROR_TAG(Storage, "storage error: ");
TALYX_ERROR_TAG(Crypto, "crypto error: ");

using CoinbaseNotAllowed = runtime::UnitVariant<CoinbaseNotAllowedTag>;
using NoInputs = runtime::UnitVariant<NoInputsTag>;
using NoOutputs = runtime::UnitVariant<NoOutputsTag>;
using InsufficientValue = runtime::UnitVariant<InsufficientValueTag>;
using InvalidSignature = runtime::UnitVariant<InvalidSignatureTag>;
using InputNotFound = runtime::TextVariant<InputNotFoundTag>;
using ConfidentialTx = runtime::TextVariant<ConfidentialTxTag>;
using Primitives = runtime::WrappedVariant<PrimitivesTag, primitives::PrimitivesError>;
using Protocol = runtime::WrappedVariant<ProtocolTag, primitives::ProtocolError>;
// The chain database belongs to the node, above this layer: its errors arrive rendered.
using Storage = runtime::WrappedVariant<StorageTag, runtime::RenderedError>;
using Crypto = runtime::WrappedVariant<CryptoTag, crypto::CryptoError>;

// Carries the limit beside the refused value, so the error can be understood without knowing which
// policy was in force. The struct offers debug_name, debug_fields and message, the same set as its
// neighbours with named fields.
struct DustOutput {
    static constexpr std::string_view debug_name = "DustOutput";
    std::uint64_t value = 0;
    std::uint64_t minimum = 0;
    auto debug_fields() const {
        return std::tuple{field("value", value), field("minimum", minimum)};
    }
    std::string message() const;
    bool operator==(const DustOutput&) const = default;
};

struct InvalidNonce {
    static constexpr std::string_view debug_name = "InvalidNonce";
    std::uint64_t expected = 0;
    std::uint64_t actual = 0;
    auto debug_fields() const {
        return std::tuple{field("expected", expected), field("actual", actual)};
    }
    std::string message() const;
    bool operator==(const InvalidNonce&) const = default;
};

// Holds the rate and not the fee. policy::fee_rate rounds up, so a fee of 250 for 200 bytes counts
// as a rate of 2, not 1.
struct FeeTooLow {
    static constexpr std::string_view debug_name = "FeeTooLow";
    std::uint64_t fee_rate = 0;
    // A tuple of references into this object, without field names; it must not outlive the error
    // it came from.
    auto debug_values() const { return std::tie(fee_rate); }
    std::string message() const;
    bool operator==(const FeeTooLow&) const = default;
};

// Differs from LocktimePending in what it can tell: here the circumstances are free text, there
// the current position is a number that can be compared with the lock time.
struct LocktimeNotReached {
    static constexpr std::string_view debug_name = "LocktimeNotReached";
    std::uint32_t locktime = 0;
    std::string context;
    auto debug_fields() const {
        return std::tuple{field("locktime", locktime), field("context", context)};
    }
    std::string message() const;
    bool operator==(const LocktimeNotReached&) const = default;
};

struct LocktimePending {
    static constexpr std::string_view debug_name = "LocktimePending";
    std::uint32_t locktime = 0;
    std::uint32_t current = 0;
    auto debug_fields() const {
        return std::tuple{field("locktime", locktime), field("current", current)};
    }
    std::string message() const;
    bool operator==(const LocktimePending&) const = default;
};

struct CoinbaseLocktimeNonZero {
    static constexpr std::string_view debug_name = "CoinbaseLocktimeNonZero";
    std::uint32_t locktime = 0;
    auto debug_values() const { return std::tie(locktime); }
    std::string message() const;
    bool operator==(const CoinbaseLocktimeNonZero&) const = default;
};

// The requirement travels with the error because it depends on the network: policy sets 100
// blocks, or 5 on devnet.
struct CoinbaseImmature {
    static constexpr std::string_view debug_name = "CoinbaseImmature";
    std::uint32_t blocks_since = 0;
    std::uint32_t required = 0;
    auto debug_fields() const {
        return std::tuple{field("blocks_since", blocks_since), field("required", required)};
    }
    std::string message() const;
    bool operator==(const CoinbaseImmature&) const = default;
};

// Names the repeated outpoint by both parts, since two inputs may spend different outputs of one
// transaction without being duplicates.
struct DuplicateInput {
    static constexpr std::string_view debug_name = "DuplicateInput";
    primitives::Hash256 txid;
    std::uint32_t index = 0;
    auto debug_fields() const { return std::tuple{field("txid", txid), field("index", index)}; }
    std::string message() const;
    bool operator==(const DuplicateInput&) const = default;
};

}  // namespace validation_error

// Why a transaction may not enter the pool.
struct ValidationError
    : runtime::ErrorEnum<validation_error::CoinbaseNotAllowed, validation_error::NoInputs,
                         validation_error::NoOutputs, validation_error::DustOutput,
                         validation_error::InvalidNonce, validation_error::InputNotFound,
                         validation_error::InsufficientValue, validation_error::FeeTooLow,
                         validation_error::LocktimeNotReached, validation_error::LocktimePending,
                         validation_error::CoinbaseLocktimeNonZero,
                         validation_error::InvalidSignature, validation_error::Primitives,
                         validation_error::Protocol, validation_error::Storage,
                         validation_error::Crypto, validation_error::CoinbaseImmature,
                         validation_error::DuplicateInput, validation_error::ConfidentialTx> {
    using ErrorEnum::ErrorEnum;
};

}  // namespace talyx::consensus
