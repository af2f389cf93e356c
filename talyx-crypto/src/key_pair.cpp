/*
 * Builds ML-DSA-87 key pairs from a short secret seed and signs with them. The generating and
 * importing paths all pass through expand_public_key, which checks the length and derives the
 * public key, so the two halves match. Only the seed is kept as the secret, and each signature
 * expands it again.
 */
#include <algorithm>
#include <cstdlib>
#include <utility>

#include <sodium.h>

#include <talyx/crypto/key_pair.hpp>
#include <talyx/primitives/account.hpp>
#include <talyx/runtime/debug.hpp>
#include <talyx/runtime/random.hpp>
#include <talyx/runtime/secure_buffer.hpp>

#include "mldsa/ml_dsa_87.hpp"

namespace talyx::crypto {

namespace {

std::expected<primitives::PublicKey, CryptoError> expand_public_key(
    std::span<const std::uint8_t> secret) {
    // This check has to precede first<>() below, which is undefined on a span that is too short.
    if (secret.size() != KeyPair::kSecretLength) {
        return std::unexpected(crypto_error::InvalidPrivateKey{});
    }
    primitives::PublicKey public_key{std::vector<std::uint8_t>(mldsa::kPublicKeyBytes)};
    mldsa::derive_public_key(secret.first<mldsa::kSeedBytes>(),
                             std::span(public_key.bytes).first<mldsa::kPublicKeyBytes>());
    return public_key;
}

}  // namespace

std::expected<primitives::PublicKey, CryptoError> mldsa::public_key_from_seed(
    std::span<const std::uint8_t> seed) {
    return expand_public_key(seed);
}

KeyPair::KeyPair(Secret secret, primitives::PublicKey public_key)
    : secret_(std::move(secret)), public_(std::move(public_key)) {}

KeyPair KeyPair::generate() {
    Secret secret;
    runtime::fill_random(secret.span());
    // Derived before secret is moved from. The only error expand_public_key returns is a wrong
    // length, hence the unchecked dereference below.
    auto public_key = expand_public_key(secret.span());
    return KeyPair(std::move(secret), std::move(*public_key));
}

std::expected<KeyPair, CryptoError> KeyPair::from_secret_bytes(
    std::span<const std::uint8_t> secret) {
    TALYX_TRY(auto public_key, expand_public_key(secret));
    return KeyPair(Secret(secret.first<kSecretLength>()), std::move(public_key));
}

std::expected<KeyPair, CryptoError> KeyPair::from_seed(std::span<const std::uint8_t> seed) {
    // Longer seeds are accepted but cut to their first kSecretLength bytes, so seeds that share
    // that prefix give the same pair. from_secret_bytes, in contrast, demands the exact length.
    if (seed.size() < kSecretLength) {
        return std::unexpected(crypto_error::InvalidPrivateKey{});
    }
    return from_secret_bytes(seed.first<kSecretLength>());
}

KeyPair KeyPair::clone() const {
    return KeyPair(secret_.clone(), public_);
}

primitives::Hash256 KeyPair::pubkey_hash() const {
    return primitives::account_id(public_);
}

std::expected<primitives::Signature, CryptoError> KeyPair::sign(
    std::span<const std::uint8_t> message) const {
    primitives::Signature signature{std::vector<std::uint8_t>(mldsa::kSignatureBytes)};
    // Reruns key generation from the seed on every call and signs with all-zero randomness, so the
    // same key and message give the same signature.
    mldsa::sign_deterministic(secret_.span().first<mldsa::kSeedBytes>(), message,
                              std::span(signature.bytes).first<mldsa::kSignatureBytes>());
    return signature;
}

void KeyPair::debug_write(std::string& out) const {
    out += "KeyPair { secret: Redacted, public: ";
    runtime::debug::write(out, public_);
    out += " }";
}

// Public keys are compared only once the secrets have matched.
bool KeyPair::operator==(const KeyPair& other) const {
    // The secrets are compared in constant time.
    return sodium_memcmp(secret_.data(), other.secret_.data(), kSecretLength) == 0 &&
           public_ == other.public_;
}

}  // namespace talyx::crypto
