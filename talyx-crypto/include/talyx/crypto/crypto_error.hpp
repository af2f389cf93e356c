/*
 * Defines the errors of the signature layer as one variant type. Three cases carry no data, and
 * the fourth wraps an error from the primitives layer so that it can pass through unchanged in
 * kind.
 */
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include <talyx/primitives/primitives_error.hpp>
#include <talyx/runtime/error.hpp>

namespace talyx::crypto {

namespace crypto_error {

struct InvalidSignature {
    static constexpr std::string_view debug_name = "InvalidSignature";
    std::string message() const { return "signature verification failed"; }
    bool operator==(const InvalidSignature&) const = default;
};

struct InvalidPublicKey {
    static constexpr std::string_view debug_name = "InvalidPublicKey";
    std::string message() const { return "invalid public key"; }
    bool operator==(const InvalidPublicKey&) const = default;
};

// Returned by key creation when the secret or seed has the wrong length, for example 31 bytes.
struct InvalidPrivateKey {
    static constexpr std::string_view debug_name = "InvalidPrivateKey";
    std::string message() const { return "invalid private key"; }
    bool operator==(const InvalidPrivateKey&) const = default;
};

// Supplies PrimitivesTag, which the alias below needs, together with the prefix for wrapped
// messages.
TALYX_ERROR_TAG(Primitives, "primitives error: ");
using Primitives = runtime::WrappedVariant<PrimitivesTag, primitives::PrimitivesError>;

}  // namespace crypto_error

// The error of the signature layer.
struct CryptoError
    : runtime::ErrorEnum<crypto_error::InvalidSignature, crypto_error::InvalidPublicKey,
                         crypto_error::InvalidPrivateKey, crypto_error::Primitives> {
    using ErrorEnum::ErrorEnum;
};

}  // namespace talyx::crypto
