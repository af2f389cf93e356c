/*
 * Follows a wallet key from random entropy to an address: entropy becomes a word phrase, the
 * phrase a seed, and the seed with an account number a key pair. Each stage is checked against
 * vectors by itself, and one test then runs the stages in a row, feeding each with the computed
 * result of the one before. The remaining tests cover properties that vectors cannot show, such as
 * repeatable derivation and fresh phrases. For the random phrases the helpers here decode the
 * words back to entropy independently of the code under test.
 */
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/primitives/sha256.hpp>
#include <talyx/runtime/hex.hpp>
#include <talyx/testing/vectors.hpp>
#include <talyx/wallet/address.hpp>
#include <talyx/wallet/seed.hpp>

#include "seed/account_label.hpp"
#include "seed/bip39.hpp"
#include "seed/english_words.hpp"
#include "seed/hkdf_sha512.hpp"

namespace talyx::wallet {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::hex_bytes;
using testing::text_of;

std::array<std::uint8_t, seed::kEntropyLength> entropy_of(const nlohmann::json& value) {
    const Bytes bytes = hex_bytes(value);
    std::array<std::uint8_t, seed::kEntropyLength> entropy{};
    std::copy(bytes.begin(), bytes.end(), entropy.begin());
    return entropy;
}

std::vector<std::string> split_words(std::string_view phrase) {
    std::vector<std::string> words;
    // Extraction skips any run of white space, so doubled spaces leave no trace in the result. A
    // test that cares about the spacing must look at the phrase itself.
    std::istringstream in{std::string(phrase)};
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// The entropy a phrase encodes, read back through the word list.
std::array<std::uint8_t, seed::kEntropyLength> entropy_of_phrase(std::string_view phrase) {
    const auto list = seed::english_words();
    // Expects 24 words of 11 bits each. Their 264 bits fill 33 bytes exactly: 32 of entropy and
    // one of checksum, hence the extra byte.
    std::array<std::uint8_t, seed::kEntropyLength + 1> bits{};
    std::size_t bit = 0;
    for (const auto& word : split_words(phrase)) {
        const auto found = std::find(list.begin(), list.end(), word);
        // The position in the list is the word's 11-bit value. A missing word gives 2048, whose
        // low eleven bits are zero, so it would read like the first word; the caller checks
        // membership before calling.
        const auto index = static_cast<unsigned>(found - list.begin());
        for (int shift = 10; shift >= 0; --shift, ++bit) {
            if ((index >> shift) & 1u) {
                // Bits are packed from the high end of each byte, and the shift binds tighter than
                // the OR. If the first word has index 3, bits 9 and 10 are set: masks 0x40 and
                // 0x20 in byte 1, which becomes 0x60.
                bits[bit / 8] = static_cast<std::uint8_t>(bits[bit / 8] | 0x80u >> bit % 8);
            }
        }
    }
    std::array<std::uint8_t, seed::kEntropyLength> entropy{};
    // Leaves out the last byte, the checksum, so that encoding the entropy again has to compute it
    // anew.
    std::copy_n(bits.begin(), entropy.size(), entropy.begin());
    return entropy;
}

TEST(Seed, WordListIsTheStandardsEnglishList) {
    const auto words = seed::english_words();
    std::string file;
    for (const auto word : words) {
        file += word;
        file += '\n';
    }
    // SHA-256 of the published english.txt of BIP-39.
    EXPECT_EQ(runtime::to_hex(primitives::sha256::hash(
                  std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()))),
              "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
    // The binary searches in this code rely on this order.
    EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));
}

TEST(Seed, EncodesTheBip39Vectors) {
    for (const auto& test : testing::load_vectors("bip39.json")["cases"]) {
        ASSERT_EQ(text_of(test["passphrase"]), "");
        const auto phrase = seed::mnemonic_from_entropy(entropy_of(test["entropy"]));
        EXPECT_EQ(phrase.text(), text_of(test["mnemonic"])) << text_of(test["id"]);
        EXPECT_EQ(runtime::to_hex(seed::seed_from_mnemonic(phrase.text()).span()),
                  text_of(test["seed"]))
            << text_of(test["id"]);
    }
}

TEST(Seed, AccountLabelNamesTheAccountInDecimal) {
    EXPECT_EQ(seed::account_label(0), "talyx-network:wallet:v1:account:0");
    // The prefix has 32 characters and the account 0 adds one digit. No padding is used, so the
    // label grows with the number, up to ten digits for the largest 32-bit account below.
    EXPECT_EQ(seed::account_label(0).size(), 33u);
    EXPECT_EQ(seed::account_label(4294967295u), "talyx-network:wallet:v1:account:4294967295");
}

TEST(Seed, ExpandsTheHkdfVectors) {
    for (const auto& test : testing::load_vectors("hkdf_sha512.json")["cases"]) {
        ASSERT_EQ(text_of(test["salt"]), "");
        const Bytes input_key = hex_bytes(test["ikm"]);
        const std::string info = text_of(test["info_ascii"]);
        std::array<std::uint8_t, 64> okm{};
        ASSERT_TRUE(seed::hkdf_sha512(input_key, info, okm)) << text_of(test["id"]);
        EXPECT_EQ(runtime::to_hex(okm), text_of(test["okm"])) << text_of(test["id"]);

        // The label is the account's, and its key pair's secret is the first half.
        const auto account =
            static_cast<std::uint32_t>(std::stoul(info.substr(info.rfind(':') + 1)));
        EXPECT_EQ(seed::account_label(account), info);
        const auto key_pair = seed::derive_keypair(input_key, account);
        ASSERT_TRUE(key_pair.has_value()) << text_of(test["id"]);
        EXPECT_EQ(runtime::to_hex(key_pair->secret_bytes()), text_of(test["mldsa_seed"]))
            << text_of(test["id"]);
    }
}

TEST(Seed, DerivesTheWholeChainFromEntropyToAddress) {
    for (const auto& test : testing::load_vectors("wallet_chain.json")["cases"]) {
        const std::string id = text_of(test["id"]);
        const auto phrase = seed::mnemonic_from_entropy(entropy_of(test["entropy"]));
        EXPECT_EQ(phrase.text(), text_of(test["mnemonic"])) << id;
        // Uses the phrase just computed, not the one in the vector. The checks along the way do
        // not stop the test, so the first mismatch printed names the stage that went wrong.
        const auto bip39_seed = seed::seed_from_mnemonic(phrase.text());
        EXPECT_EQ(runtime::to_hex(bip39_seed.span()), text_of(test["bip39_seed"])) << id;

        const auto account = test["account"].get<std::uint32_t>();
        EXPECT_EQ(seed::account_label(account), text_of(test["info_ascii"])) << id;
        const auto key_pair = seed::derive_keypair(bip39_seed.span(), account);
        ASSERT_TRUE(key_pair.has_value()) << id;
        EXPECT_EQ(runtime::to_hex(key_pair->secret_bytes()), text_of(test["mldsa_seed"])) << id;
        EXPECT_EQ(key_pair->pubkey_hash().to_hex(), text_of(test["public_key_sha256"])) << id;
        EXPECT_EQ(address::format_address(key_pair->pubkey_hash()), text_of(test["address"])) << id;
    }
}

TEST(Seed, DerivationIsDeterministicAndSeparatesAccounts) {
    // Two calls with account 3 must agree and account 4 must differ, with the seed held constant
    // so that only the account number can matter.
    const Bytes bip39_seed(64, 0x5a);
    const auto first = seed::derive_keypair(bip39_seed, 3);
    const auto again = seed::derive_keypair(bip39_seed, 3);
    const auto other = seed::derive_keypair(bip39_seed, 4);
    ASSERT_TRUE(first && again && other);
    EXPECT_EQ(*first, *again);
    EXPECT_NE(first->pubkey_hash(), other->pubkey_hash());
}

TEST(Seed, AnySeedLengthDerivesAKeyPair) {
    // Checks only that derivation succeeds. A BIP-39 seed has 64 bytes, but derive_keypair must
    // not insist on that, not even for an empty seed.
    for (const std::size_t length : {0u, 1u, 16u, 200u}) {
        EXPECT_TRUE(seed::derive_keypair(Bytes(length, 0x11), 0).has_value()) << length;
    }
}

TEST(Seed, GeneratesFreshValidPhrasesWithTheirSeeds) {
    const auto first = seed::generate_mnemonic();
    const auto second = seed::generate_mnemonic();
    EXPECT_NE(first.phrase.text(), second.phrase.text());

    const auto list = seed::english_words();
    for (const auto* generated : {&first, &second}) {
        const std::string_view phrase = generated->phrase.text();
        const auto words = split_words(phrase);
        // Has to hold before entropy_of_phrase is called below, since its bit buffer has room for
        // exactly 24 words.
        ASSERT_EQ(words.size(), 24u);
        for (const auto& word : words) {
            EXPECT_TRUE(std::binary_search(list.begin(), list.end(), word)) << word;
        }
        // Single spaces only, and a checksum that re-encoding the entropy reproduces.
        EXPECT_EQ(phrase.find("  "), std::string_view::npos);
        // The last word holds 3 bits of entropy and the 8 checksum bits, so a wrong checksum would
        // come back as a different last word. The full comparison also catches a stray space at
        // either end.
        EXPECT_EQ(seed::mnemonic_from_entropy(entropy_of_phrase(phrase)).text(), phrase);
        // The seed handed out with a phrase must be the one that the phrase alone gives, or a
        // wallet restored from its words would have other keys.
        EXPECT_EQ(runtime::to_hex(generated->bip39_seed.span()),
                  runtime::to_hex(seed::seed_from_mnemonic(phrase).span()));
    }
}

}  // namespace
}  // namespace talyx::wallet
