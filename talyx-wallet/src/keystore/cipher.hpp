#pragma once

// XChaCha20-Poly1305 (IETF construction) with empty associated data, as the key file uses it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <talyx/runtime/secure_buffer.hpp>

namespace talyx::wallet::keystore {

inline constexpr std::size_t kCipherKeyLength = 32;
inline constexpr std::size_t kNonceLength = 24;
inline constexpr std::size_t kTagLength = 16;

// The ciphertext followed by the tag; nullopt when the cipher fails.
std::optional<std::vector<std::uint8_t>> seal(std::span<const std::uint8_t, kCipherKeyLength> key,
                                              std::span<const std::uint8_t, kNonceLength> nonce,
                                              std::span<const std::uint8_t> plaintext);

// The plaintext; nullopt when the tag does not authenticate the ciphertext or it is too short.
std::optional<runtime::SecureBuffer> open(std::span<const std::uint8_t, kCipherKeyLength> key,
                                          std::span<const std::uint8_t, kNonceLength> nonce,
                                          std::span<const std::uint8_t> sealed);

}  // namespace talyx::wallet::keystore
