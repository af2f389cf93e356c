/*
 * Turns 32 bytes of entropy into a 24-word phrase, and a phrase into a seed. The entropy and its
 * checksum byte are cut into word-list indices, which are then spelled out. The seed is stretched
 * from the text of the phrase, not from the entropy, so every byte of it counts, the spaces
 * included. Intermediate values that could reveal the phrase are kept in secret buffers or wiped
 * by hand.
 */
#include "seed/bip39.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <type_traits>

#include <openssl/evp.h>

#include <talyx/primitives/sha256.hpp>

#include "seed/english_words.hpp"

namespace talyx::wallet::seed {

namespace {

constexpr std::size_t kBitsPerWord = 11;
constexpr std::string_view kSaltPrefix = "mnemonic";
constexpr int kIterations = 2048;

using WordIndices = std::array<std::uint16_t, kPhraseWords>;

static_assert(std::is_trivially_copyable_v<primitives::sha256::Hasher>,
              "the hasher is wiped as plain bytes");

// The entropy followed by the first byte of its SHA-256: 264 bits, 11 per word.
WordIndices word_indices(std::span<const std::uint8_t, kEntropyLength> entropy) {
    runtime::SecretArray<kEntropyLength + 1> bits;
    std::copy(entropy.begin(), entropy.end(), bits.data());
    primitives::sha256::Hasher hasher;
    hasher.update(entropy);
    auto digest = hasher.finish();
    bits.data()[kEntropyLength] = digest[0];
    // The hasher was fed the entropy and the digest depends on it; both are plain objects that
    // would otherwise leave their bytes on the stack.
    runtime::secure_wipe(&hasher, sizeof(hasher));
    runtime::secure_wipe(digest.data(), digest.size());

    WordIndices indices{};
    for (std::size_t word = 0; word < kPhraseWords; ++word) {
        std::uint16_t index = 0;
        // Bits are read from the most significant end. Word 1 covers bits 11 to 21: the low five
        // bits of byte 1 and the top six of byte 2. The last word covers bits 253 to 263, which is
        // three bits of entropy and the whole checksum byte.
        for (std::size_t bit = word * kBitsPerWord; bit < (word + 1) * kBitsPerWord; ++bit) {
            const unsigned value = (bits.data()[bit / 8] >> (7 - bit % 8)) & 1u;
            // Eleven shifts give at most 2047, so each index lies within the 2048-word list.
            index = static_cast<std::uint16_t>(index << 1 | value);
        }
        indices[word] = index;
    }
    return indices;
}

}  // namespace

runtime::SecureBuffer mnemonic_from_entropy(std::span<const std::uint8_t, kEntropyLength> entropy) {
    WordIndices indices = word_indices(entropy);
    const auto words = english_words();

    // Sized in advance so the phrase is written once, into memory that is wiped.
    std::size_t length = kPhraseWords - 1;
    // The count starts at the 23 separators. The copy loop below has no bounds check, so this sum
    // must equal exactly what it writes.
    for (const std::uint16_t index : indices) {
        length += words[index].size();
    }
    runtime::SecureBuffer phrase(length);
    char* out = reinterpret_cast<char*>(phrase.data());
    for (std::size_t i = 0; i < kPhraseWords; ++i) {
        if (i != 0) {
            *out++ = ' ';
        }
        out = std::copy(words[indices[i]].begin(), words[indices[i]].end(), out);
    }
    // The indices spell out the phrase as surely as the words do.
    runtime::secure_wipe(indices.data(), sizeof(indices));
    return phrase;
}

runtime::SecretArray<kBip39SeedLength> seed_from_mnemonic(std::string_view phrase) {
    runtime::SecretArray<kBip39SeedLength> seed;
    // PBKDF2 fails only when OpenSSL cannot allocate its digest context; no seed exists then.
    if (PKCS5_PBKDF2_HMAC(phrase.data(), static_cast<int>(phrase.size()),
                          reinterpret_cast<const unsigned char*>(kSaltPrefix.data()),
                          static_cast<int>(kSaltPrefix.size()), kIterations, EVP_sha512(),
                          static_cast<int>(seed.size()), seed.data()) != 1) {
        std::abort();
    }
    return seed;
}

}  // namespace talyx::wallet::seed
