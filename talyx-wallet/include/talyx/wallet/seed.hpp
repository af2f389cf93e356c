#pragma once

// The 24-word seed phrase (BIP-39, English) from which the operator's wallet can be restored, and
// the ML-DSA-87 key pairs of numbered accounts derived from its seed.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include <talyx/crypto/key_pair.hpp>
#include <talyx/runtime/secure_buffer.hpp>
#include <talyx/wallet/wallet_error.hpp>

namespace talyx::wallet::seed {

inline constexpr std::size_t kBip39SeedLength = 64;

struct Mnemonic {
    runtime::SecureBuffer phrase;                       // 24 words separated by single spaces
    runtime::SecretArray<kBip39SeedLength> bip39_seed;  // with the empty passphrase
};

// A phrase from 32 fresh random bytes, with its BIP-39 seed.
Mnemonic generate_mnemonic();

// The key pair of the account: HKDF-SHA512 of the seed with the account's label as info, whose
// first 32 bytes are the ML-DSA-87 secret. Any seed length is accepted.
std::expected<crypto::KeyPair, WalletError> derive_keypair(std::span<const std::uint8_t> bip39_seed,
                                                           std::uint32_t account);

}  // namespace talyx::wallet::seed
