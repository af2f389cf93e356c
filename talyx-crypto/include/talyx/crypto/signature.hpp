#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include <talyx/crypto/crypto_error.hpp>

namespace talyx::crypto {

// ML-DSA-87 verification (ML-DSA.Verify, empty context) of a signature over the message. The
// checks run in this order: a public key of any length but 2592 gives InvalidPublicKey; a
// signature of any length but 4627, one that does not decode, or one that does not verify gives
// InvalidSignature.
std::expected<void, CryptoError> verify_signature(std::span<const std::uint8_t> message,
                                                  std::span<const std::uint8_t> signature,
                                                  std::span<const std::uint8_t> public_key);

}  // namespace talyx::crypto
