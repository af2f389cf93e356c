#pragma once

// ML-DSA-87 (FIPS 204): the narrow interface that the key-pair layer and the tests use.
//
// Key generation is ML-DSA.KeyGen_internal from the seed xi. Signing and verification come in
// two forms: the external "pure" interface with an empty context (M' = 0x00 || 0x00 || M), which
// the system uses, and the internal one with M' given directly, which the NIST ACVP vectors
// exercise. Every secret intermediate (the seed, the expanded key s1, s2, t0, K, the mask y, the
// rejected z and the hashing states) is wiped before a call returns.

#include <cstdint>
#include <span>

#include "mldsa/params.hpp"

namespace talyx::crypto::mldsa {

using SeedView = std::span<const std::uint8_t, kSeedBytes>;
using PublicKeyView = std::span<const std::uint8_t, kPublicKeyBytes>;
using SecretKeyView = std::span<const std::uint8_t, kSecretKeyBytes>;
using SignatureView = std::span<const std::uint8_t, kSignatureBytes>;
using RandomnessView = std::span<const std::uint8_t, kRandomnessBytes>;

// ML-DSA.KeyGen_internal(xi): the public key and the encoded (expanded) secret key.
void keygen_internal(SeedView seed, std::span<std::uint8_t, kPublicKeyBytes> public_key,
                     std::span<std::uint8_t, kSecretKeyBytes> secret_key);

// The public key of KeyGen_internal(xi) alone.
void derive_public_key(SeedView seed, std::span<std::uint8_t, kPublicKeyBytes> public_key);

// ML-DSA.Sign_internal(sk, M', rnd) with an encoded secret key.
void sign_internal(SecretKeyView secret_key, std::span<const std::uint8_t> message_prime,
                   RandomnessView randomness, std::span<std::uint8_t, kSignatureBytes> signature);

// ML-DSA.Sign with the empty context and rnd = 32 zero bytes, the key expanded from the seed.
void sign_deterministic(SeedView seed, std::span<const std::uint8_t> message,
                        std::span<std::uint8_t, kSignatureBytes> signature);

enum class Verdict {
    valid,
    malformed,  // the signature does not decode (its hint part is malformed)
    invalid,    // it decodes but does not verify
};

// ML-DSA.Verify_internal(pk, M', sigma).
Verdict verify_internal(PublicKeyView public_key, std::span<const std::uint8_t> message_prime,
                        SignatureView signature);

// ML-DSA.Verify with the empty context.
Verdict verify(PublicKeyView public_key, std::span<const std::uint8_t> message,
               SignatureView signature);

}  // namespace talyx::crypto::mldsa
