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

std::expected<primitives::PublicKey, WalletError> expand_public_key(
    std::span<const std::uint8_t> secret) {
    if (secret.size() != KeyPair::kSecretLength) {
        return std::unexpected(wallet_error::InvalidPrivateKey{});
    }
    primitives::PublicKey public_key{std::vector<std::uint8_t>(mldsa::kPublicKeyBytes)};
    mldsa::derive_public_key(secret.first<mldsa::kSeedBytes>(),
                             std::span(public_key.bytes).first<mldsa::kPublicKeyBytes>());
    return public_key;
}

}  // namespace

std::expected<primitives::PublicKey, WalletError> mldsa::public_key_from_seed(
    std::span<const std::uint8_t> seed) {
    return expand_public_key(seed);
}

KeyPair::KeyPair(std::vector<std::uint8_t> secret, primitives::PublicKey public_key)
    : secret_(std::move(secret)), public_(std::move(public_key)) {}

KeyPair KeyPair::generate() {
    std::vector<std::uint8_t> secret(kSecretLength);
    runtime::fill_random(secret);
    auto key_pair = from_secret_bytes(std::move(secret));
    return std::move(*key_pair);
}

std::expected<KeyPair, WalletError> KeyPair::from_secret_bytes(std::vector<std::uint8_t> secret) {
    auto public_key = expand_public_key(secret);
    if (!public_key) {
        secret.resize(secret.capacity());
        runtime::secure_wipe(secret.data(), secret.size());
        return std::unexpected(std::move(public_key).error());
    }
    return KeyPair(std::move(secret), std::move(*public_key));
}

std::expected<KeyPair, WalletError> KeyPair::from_seed(std::span<const std::uint8_t> seed) {
    if (seed.size() < kSecretLength) {
        return std::unexpected(wallet_error::InvalidPrivateKey{});
    }
    const auto first = seed.first<kSecretLength>();
    return from_secret_bytes(std::vector<std::uint8_t>(first.begin(), first.end()));
}

KeyPair::~KeyPair() {
    wipe_secret();
}

KeyPair::KeyPair(KeyPair&& other) noexcept
    : secret_(std::move(other.secret_)), public_(std::move(other.public_)) {
    other.secret_.clear();
}

KeyPair& KeyPair::operator=(KeyPair&& other) noexcept {
    if (this != &other) {
        wipe_secret();
        secret_ = std::move(other.secret_);
        other.secret_.clear();
        public_ = std::move(other.public_);
    }
    return *this;
}

KeyPair KeyPair::clone() const {
    return KeyPair(std::vector<std::uint8_t>(secret_.begin(), secret_.end()), public_);
}

void KeyPair::wipe_secret() {
    // Growing to the capacity never reallocates, so this covers every byte the buffer owns.
    secret_.resize(secret_.capacity());
    runtime::secure_wipe(secret_.data(), secret_.size());
    std::vector<std::uint8_t>().swap(secret_);
}

primitives::Hash256 KeyPair::pubkey_hash() const {
    return primitives::account_id(public_);
}

std::expected<primitives::Signature, WalletError> KeyPair::sign(
    std::span<const std::uint8_t> message) const {
    if (secret_.size() != kSecretLength) {
        return std::unexpected(wallet_error::InvalidPrivateKey{});
    }
    primitives::Signature signature{std::vector<std::uint8_t>(mldsa::kSignatureBytes)};
    mldsa::sign_deterministic(std::span(secret_).first<mldsa::kSeedBytes>(), message,
                              std::span(signature.bytes).first<mldsa::kSignatureBytes>());
    return signature;
}

void KeyPair::debug_write(std::string& out) const {
    out += "KeyPair { secret: Redacted, public: ";
    runtime::debug::write(out, public_);
    out += " }";
}

bool KeyPair::operator==(const KeyPair& other) const {
    // The secrets are compared in constant time.
    return secret_.size() == other.secret_.size() &&
           sodium_memcmp(secret_.data(), other.secret_.data(), secret_.size()) == 0 &&
           public_ == other.public_;
}

}  // namespace talyx::crypto
