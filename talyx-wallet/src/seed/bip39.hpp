#pragma once

// BIP-39 with the English word list, for 32 bytes of entropy and the empty passphrase.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <talyx/runtime/secure_buffer.hpp>
#include <talyx/wallet/seed.hpp>

namespace talyx::wallet::seed {

inline constexpr std::size_t kEntropyLength = 32;
inline constexpr std::size_t kPhraseWords = 24;

// The 24 words of the entropy and its 8-bit checksum, separated by single spaces.
runtime::SecureBuffer mnemonic_from_entropy(std::span<const std::uint8_t, kEntropyLength> entropy);

// PBKDF2-HMAC-SHA512 of the phrase, salt "mnemonic", 2048 iterations.
runtime::SecretArray<kBip39SeedLength> seed_from_mnemonic(std::string_view phrase);

}  // namespace talyx::wallet::seed
