/*
 * Gives the ledger's value types one error type, PrimitivesError, whose alternatives are two bare
 * arithmetic failures, an amount failure with free text and four length failures. The length
 * failures share one template: a tag type supplies the name, the text and the expected length as
 * constants, so the error object stores just the length that was found.
 */
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>

#include <talyx/runtime/error.hpp>

namespace talyx::primitives {

namespace primitives_error {

TALYX_ERROR_TAG(Overflow, "arithmetic overflow");
using Overflow = runtime::UnitVariant<OverflowTag>;

TALYX_ERROR_TAG(Underflow, "arithmetic underflow");
using Underflow = runtime::UnitVariant<UnderflowTag>;

struct InvalidAmount {
    static constexpr std::string_view debug_name = "InvalidAmount";
    // Follows a fixed prefix in message(), so it should read as a continuation, as in "invalid
    // amount: exceeds maximum supply: 5".
    std::string detail;
    auto debug_values() const { return std::tie(detail); }
    std::string message() const { return "invalid amount: " + detail; }
    bool operator==(const InvalidAmount&) const = default;
};

// The three key-layer length errors and the hash length error share one shape.
template <typename Tag>
struct LengthMismatch {
    static constexpr std::string_view debug_name = Tag::name;
    std::size_t length;
    auto debug_values() const { return std::tie(length); }
    std::string message() const {
        // A 31-byte hash gives "invalid hash length: expected 32, got 31"; no space is added after
        // the tag's text, so that text must end in one.
        return std::string(Tag::text) + std::to_string(Tag::expected) + ", got " +
               std::to_string(length);
    }
    bool operator==(const LengthMismatch&) const = default;
};

struct HashLengthTag {
    static constexpr std::string_view name = "InvalidHashLength";
    static constexpr std::string_view text = "invalid hash length: expected ";
    static constexpr std::size_t expected = 32;
};
struct PublicKeyLengthTag {
    static constexpr std::string_view name = "InvalidPublicKeyLength";
    static constexpr std::string_view text = "invalid public key length: expected ";
    // keys.hpp includes this header, so the length is repeated here and must change together with
    // PublicKey::kLength, or the message names the wrong length.
    static constexpr std::size_t expected = 2592;
};
struct PrivateKeyLengthTag {
    static constexpr std::string_view name = "InvalidPrivateKeyLength";
    static constexpr std::string_view text = "invalid private key length: expected ";
    static constexpr std::size_t expected = 32;
};
struct SignatureLengthTag {
    static constexpr std::string_view name = "InvalidSignatureLength";
    static constexpr std::string_view text = "invalid signature length: expected ";
    // Must match Signature::kLength in the same way.
    static constexpr std::size_t expected = 4627;
};

using InvalidHashLength = LengthMismatch<HashLengthTag>;
using InvalidPublicKeyLength = LengthMismatch<PublicKeyLengthTag>;
using InvalidPrivateKeyLength = LengthMismatch<PrivateKeyLengthTag>;
using InvalidSignatureLength = LengthMismatch<SignatureLengthTag>;

}  // namespace primitives_error

// The error of the ledger value types.
struct PrimitivesError
    : runtime::ErrorEnum<
          primitives_error::Overflow, primitives_error::Underflow, primitives_error::InvalidAmount,
          primitives_error::InvalidHashLength, primitives_error::InvalidPublicKeyLength,
          primitives_error::InvalidPrivateKeyLength, primitives_error::InvalidSignatureLength> {
    using ErrorEnum::ErrorEnum;
};

}  // namespace talyx::primitives
