#pragma once

// ML-DSA-87 key pairs: the 32-byte key-generation seed and the public key expanded
// from it. Signing is deterministic, with an empty context.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include <talyx/crypto/crypto_error.hpp>
#include <talyx/primitives/hash256.hpp>
#include <talyx/primitives/keys.hpp>
#include <talyx/runtime/secure_buffer.hpp>

namespace talyx::crypto {

class KeyPair {
  public:
    static constexpr std::string_view debug_name = "KeyPair";
    static constexpr std::size_t kSecretLength = 32;

    // A fresh secret from the operating system's cryptographic random source.
    static KeyPair generate();

    // A copy of the bytes becomes the secret; any length but 32 gives InvalidPrivateKey. The
    // caller's bytes stay the caller's to wipe.
    static std::expected<KeyPair, CryptoError> from_secret_bytes(
        std::span<const std::uint8_t> secret);

    // The first 32 bytes of the slice become the secret; a shorter slice gives InvalidPrivateKey.
    static std::expected<KeyPair, CryptoError> from_seed(std::span<const std::uint8_t> seed);

    // Moves and drops wipe the secret left behind (SecretArray); copies are explicit.
    KeyPair(KeyPair&&) noexcept = default;
    KeyPair& operator=(KeyPair&&) noexcept = default;
    KeyPair(const KeyPair&) = delete;
    KeyPair& operator=(const KeyPair&) = delete;

    // A second key pair with its own copy of the secret.
    KeyPair clone() const;

    // The 32-byte seed, for the key file; treat it as secret.
    std::span<const std::uint8_t, kSecretLength> secret_bytes() const { return secret_.span(); }

    const primitives::PublicKey& public_key() const { return public_; }

    // SHA-256 of the public key: the account id.
    primitives::Hash256 pubkey_hash() const;

    // The 4627-byte ML-DSA-87 signature of the message: empty context, deterministic. It does
    // not fail: the secret's type holds it at 32 bytes.
    std::expected<primitives::Signature, CryptoError> sign(
        std::span<const std::uint8_t> message) const;

    // KeyPair { secret: Redacted, public: PublicKey([...]) }: the secret never appears.
    void debug_write(std::string& out) const;

    bool operator==(const KeyPair& other) const;

  private:
    using Secret = runtime::SecretArray<kSecretLength>;

    KeyPair(Secret secret, primitives::PublicKey public_key);

    Secret secret_;
    primitives::PublicKey public_;
};

namespace mldsa {

// ML-DSA-87 key generation (ML-DSA.KeyGen_internal with xi = seed): the 2592-byte public key.
// A seed of any length but 32 gives InvalidPrivateKey.
std::expected<primitives::PublicKey, CryptoError> public_key_from_seed(
    std::span<const std::uint8_t> seed);

}  // namespace mldsa

}  // namespace talyx::crypto
