/*
 * Recovers the secret from a parsed key file and a password. The version and algorithm names are
 * checked first, then the key is derived, and then the nonce and ciphertext are decoded and
 * opened. A failed open has its own error, apart from those for a malformed file, and it covers a
 * wrong password and altered data alike because the tag cannot tell them apart.
 */
#include <fmt/format.h>

#include <talyx/runtime/hex.hpp>
#include <talyx/wallet/keystore.hpp>

#include "keystore/algorithms.hpp"
#include "keystore/cipher.hpp"

namespace talyx::wallet::keystore {

namespace {

std::unexpected<WalletError> invalid(std::string text) {
    return std::unexpected<WalletError>(wallet_error::InvalidKeystore{std::move(text)});
}

}  // namespace

std::expected<runtime::SecureBuffer, WalletError> decrypt_keystore(
    const KeystoreFile& file, std::span<const std::uint8_t> password) {
    if (file.version != kFormatVersion) {
        return invalid(fmt::format("unsupported keystore version: {}", file.version));
    }
    if (file.kdf.algorithm != kKdfAlgorithm) {
        return invalid(fmt::format("unsupported KDF: {}", file.kdf.algorithm));
    }
    if (file.cipher.algorithm != kCipherAlgorithm) {
        return invalid(fmt::format("unsupported cipher: {}", file.cipher.algorithm));
    }
    // The key comes before the remaining fields are examined: every file that names the right
    // algorithms costs one derivation, whatever else is wrong with it.
    TALYX_TRY(const auto key, derive_key(password, file.kdf));

    const auto nonce = runtime::from_hex(file.cipher.nonce_hex);
    if (!nonce) {
        return invalid("bad nonce hex");
    }
    // The fixed-extent view taken below needs at least this many bytes; a longer nonce is refused
    // too, not cut short.
    if (nonce->size() != kNonceLength) {
        return invalid("nonce length mismatch");
    }
    const auto ciphertext = runtime::from_hex(file.ciphertext_hex);
    if (!ciphertext) {
        return invalid("bad ciphertext hex");
    }
    // Ciphertext that decodes to fewer bytes than a tag also ends as a decryption error.
    auto plaintext = open(key.span(), std::span(*nonce).first<kNonceLength>(), *ciphertext);
    if (!plaintext) {
        return std::unexpected(wallet_error::KeystoreDecryption{});
    }
    return std::move(*plaintext);
}

}  // namespace talyx::wallet::keystore
