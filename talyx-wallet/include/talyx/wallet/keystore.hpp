#pragma once

// Encrypting a key pair's secret into a key file and decrypting it again: Argon2id turns the
// password into a key, XChaCha20-Poly1305 seals the secret with it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include <talyx/runtime/secure_buffer.hpp>
#include <talyx/wallet/keystore_file.hpp>
#include <talyx/wallet/wallet_error.hpp>

namespace talyx::wallet::keystore {

inline constexpr std::size_t kKeyLength = 32;

// The cost of every key file this system writes: 64 MiB, three passes, four lanes.
inline constexpr std::uint32_t kDefaultMemoryKib = 65536;
inline constexpr std::uint32_t kDefaultPasses = 3;
inline constexpr std::uint32_t kDefaultLanes = 4;

// A key file from disk may ask for any cost; beyond these the derivation is refused unstarted.
inline constexpr std::uint32_t kMaxMemoryKib = 4194304;  // 4 GiB
inline constexpr std::uint32_t kMaxPasses = 1000;
inline constexpr std::uint32_t kMaxLanes = 255;

// Argon2id (version 0x13) of the password with the file's salt and costs: the 32-byte key.
std::expected<runtime::SecretArray<kKeyLength>, WalletError> derive_key(
    std::span<const std::uint8_t> password, const KdfParams& params);

// Seals the secret under a fresh salt and nonce with the given Argon2id costs.
std::expected<KeystoreFile, WalletError> encrypt_keystore_with_params(
    std::span<const std::uint8_t> secret, std::span<const std::uint8_t> password,
    std::uint32_t m_cost, std::uint32_t t_cost, std::uint32_t p_cost);

// Seals the secret with the default costs.
std::expected<KeystoreFile, WalletError> encrypt_keystore(std::span<const std::uint8_t> secret,
                                                          std::span<const std::uint8_t> password);

// The secret sealed in the file; a wrong password or an altered file gives KeystoreDecryption.
std::expected<runtime::SecureBuffer, WalletError> decrypt_keystore(
    const KeystoreFile& file, std::span<const std::uint8_t> password);

}  // namespace talyx::wallet::keystore
