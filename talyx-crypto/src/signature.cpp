/*
 * Checks an ML-DSA-87 signature over a message, reporting a public key of the wrong length as
 * InvalidPublicKey and every other failure as InvalidSignature. The key length is tested first, so
 * it decides the error when both lengths are wrong.
 */
#include <talyx/crypto/signature.hpp>

#include "mldsa/ml_dsa_87.hpp"

namespace talyx::crypto {

std::expected<void, CryptoError> verify_signature(std::span<const std::uint8_t> message,
                                                  std::span<const std::uint8_t> signature,
                                                  std::span<const std::uint8_t> public_key) {
    // Both length checks must precede the first<N>() calls below, which require a span of at least
    // N bytes.
    if (public_key.size() != mldsa::kPublicKeyBytes) {
        return std::unexpected(crypto_error::InvalidPublicKey{});
    }
    if (signature.size() != mldsa::kSignatureBytes) {
        return std::unexpected(crypto_error::InvalidSignature{});
    }
    // A signature that does not decode and one that does not verify fail alike.
    const auto verdict = mldsa::verify(public_key.first<mldsa::kPublicKeyBytes>(), message,
                                       signature.first<mldsa::kSignatureBytes>());
    if (verdict != mldsa::Verdict::valid) {
        return std::unexpected(crypto_error::InvalidSignature{});
    }
    return {};
}

}  // namespace talyx::crypto
