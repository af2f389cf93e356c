/*
 * Builds a new key file from a secret and a password. Each call draws a new salt and nonce,
 * derives the key from the password and salt, and seals the secret under it. Salt, nonce and costs
 * are stored in the clear beside the ciphertext, because decryption must repeat the derivation
 * with the same values.
 */
#include <array>

#include <talyx/runtime/clock.hpp>
#include <talyx/runtime/hex.hpp>
#include <talyx/runtime/random.hpp>
#include <talyx/wallet/keystore.hpp>

#include "keystore/algorithms.hpp"
#include "keystore/cipher.hpp"

namespace talyx::wallet::keystore {

namespace {

constexpr std::size_t kSaltLength = 32;
constexpr std::size_t kIdLength = 16;

// 16 random bytes in the 8-4-4-4-12 grouping of a UUID text, without version or variant bits.
std::string new_file_id() {
    std::array<std::uint8_t, kIdLength> bytes{};
    runtime::fill_random(bytes);
    const std::string digits = runtime::to_hex(bytes);
    // The 32 digits are cut at offsets 8, 12, 16 and 20, which leaves 12 for the last group and
    // makes 36 characters with the hyphens.
    return digits.substr(0, 8) + '-' + digits.substr(8, 4) + '-' + digits.substr(12, 4) + '-' +
           digits.substr(16, 4) + '-' + digits.substr(20);
}

}  // namespace

std::expected<KeystoreFile, WalletError> encrypt_keystore_with_params(
    std::span<const std::uint8_t> secret, std::span<const std::uint8_t> password,
    std::uint32_t m_cost, std::uint32_t t_cost, std::uint32_t p_cost) {
    std::array<std::uint8_t, kSaltLength> salt{};
    runtime::fill_random(salt);
    std::array<std::uint8_t, kNonceLength> nonce{};
    runtime::fill_random(nonce);

    // The three costs share one type, so swapping them here would still compile. They pass the
    // same limits in derive_key as those of a file being read, so costs refused on reading cannot
    // produce a file.
    KdfParams kdf{std::string(kKdfAlgorithm), runtime::to_hex(salt), m_cost, t_cost, p_cost};
    TALYX_TRY(const auto key, derive_key(password, kdf));
    const auto ciphertext = seal(key.span(), nonce, secret);
    if (!ciphertext) {
        return std::unexpected(
            wallet_error::KeystoreEncryption{"XChaCha20-Poly1305 encryption failed"});
    }

    // The parameters are moved only now, after derive_key has read them.
    return KeystoreFile{
        .version = kFormatVersion,
        .id = new_file_id(),
        .created_at = runtime::unix_seconds(),
        .kdf = std::move(kdf),
        .cipher = CipherParams{std::string(kCipherAlgorithm), runtime::to_hex(nonce)},
        .ciphertext_hex = runtime::to_hex(*ciphertext),
    };
}

std::expected<KeystoreFile, WalletError> encrypt_keystore(std::span<const std::uint8_t> secret,
                                                          std::span<const std::uint8_t> password) {
    return encrypt_keystore_with_params(secret, password, kDefaultMemoryKib, kDefaultPasses,
                                        kDefaultLanes);
}

}  // namespace talyx::wallet::keystore
