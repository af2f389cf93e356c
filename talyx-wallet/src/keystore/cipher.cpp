/*
 * Wraps libsodium's XChaCha20-Poly1305 so that a sealed message is one buffer, which open can take
 * back given the same key and nonce. Neither function makes or stores the nonce: the caller must
 * supply a fresh one for each message under a key and keep it for opening.
 */
#include "keystore/cipher.hpp"

#include <sodium.h>

namespace talyx::wallet::keystore {

// The header states the lengths without including libsodium; if they differed, the library would
// read or write past the fixed-size spans.
static_assert(kCipherKeyLength == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(kNonceLength == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(kTagLength == crypto_aead_xchacha20poly1305_ietf_ABYTES);

std::optional<std::vector<std::uint8_t>> seal(std::span<const std::uint8_t, kCipherKeyLength> key,
                                              std::span<const std::uint8_t, kNonceLength> nonce,
                                              std::span<const std::uint8_t> plaintext) {
    std::vector<std::uint8_t> sealed(plaintext.size() + kTagLength);
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), nullptr, plaintext.data(),
                                                   plaintext.size(), nullptr, 0, nullptr,
                                                   nonce.data(), key.data()) != 0) {
        return std::nullopt;
    }
    return sealed;
}

std::optional<runtime::SecureBuffer> open(std::span<const std::uint8_t, kCipherKeyLength> key,
                                          std::span<const std::uint8_t, kNonceLength> nonce,
                                          std::span<const std::uint8_t> sealed) {
    // The unsigned subtraction below would wrap for anything shorter than a tag. Exactly 16 bytes
    // is allowed and can open to an empty plaintext.
    if (sealed.size() < kTagLength) {
        return std::nullopt;
    }
    runtime::SecureBuffer plaintext(sealed.size() - kTagLength);
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext.data(), nullptr, nullptr,
                                                   sealed.data(), sealed.size(), nullptr, 0,
                                                   nonce.data(), key.data()) != 0) {
        return std::nullopt;
    }
    return plaintext;
}

}  // namespace talyx::wallet::keystore
