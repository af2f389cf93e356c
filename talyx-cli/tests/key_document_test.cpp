// The key document's text, byte for byte.

#include "keygen/key_document.hpp"

#include <gtest/gtest.h>

namespace talyx::cli::keygen {
namespace {

// Compares the whole text with a literal, so a change in key order, spacing, wording or the
// missing final line break fails here. The keystore goes in as a struct whose fields are not in
// alphabetical order, which makes the sorting visible.
TEST(KeyDocument, SortsTheKeysAtEveryLevelIndentsByTwoAndEndsWithoutALineBreak) {
    wallet::KeystoreFile keystore;
    keystore.version = 1;
    keystore.id = "00112233-4455-6677-8899-aabbccddeeff";
    keystore.created_at = 1765900000;
    // The values follow the order algorithm, salt, m_cost, t_cost, p_cost, while the text sorts
    // p_cost before salt_hex and t_cost. The costs 65536, 3 and 4 all differ, so a swap between
    // them would show.
    keystore.kdf = {"argon2id", std::string(64, 'a'), 65536, 3, 4};
    keystore.cipher = {"xchacha20-poly1305", std::string(48, 'b')};
    keystore.ciphertext_hex = std::string(96, 'c');
    const AccountKeys account{"tlz" + std::string(72, 'd'), std::string(64, 'e'),
                              std::string(5184, 'f')};

    auto text = key_document_text(account, keystore);

    ASSERT_TRUE(text) << text.error().message();
    // A key that is a prefix of another comes first, so "cipher" precedes "ciphertext_hex";
    // "pubkey_hash_hex" precedes "public_key_hex" because k sorts before l.
    const std::string expected =
        "{\n"
        "  \"address\": \"tlz" +
        std::string(72, 'd') +
        "\",\n"
        "  \"encryption\": \"argon2id + xchacha20-poly1305\",\n"
        "  \"keystore\": {\n"
        "    \"cipher\": {\n"
        "      \"algorithm\": \"xchacha20-poly1305\",\n"
        "      \"nonce_hex\": \"" +
        std::string(48, 'b') +
        "\"\n"
        "    },\n"
        "    \"ciphertext_hex\": \"" +
        std::string(96, 'c') +
        "\",\n"
        "    \"created_at\": 1765900000,\n"
        "    \"id\": \"00112233-4455-6677-8899-aabbccddeeff\",\n"
        "    \"kdf\": {\n"
        "      \"algorithm\": \"argon2id\",\n"
        "      \"m_cost\": 65536,\n"
        "      \"p_cost\": 4,\n"
        "      \"salt_hex\": \"" +
        std::string(64, 'a') +
        "\",\n"
        "      \"t_cost\": 3\n"
        "    },\n"
        "    \"version\": 1\n"
        "  },\n"
        "  \"note\": \"Private key is encrypted. You need your password "
        "to use this wallet.\",\n"
        "  \"pubkey_hash_hex\": \"" +
        std::string(64, 'e') +
        "\",\n"
        "  \"public_key_hex\": \"" +
        std::string(5184, 'f') +
        "\"\n"
        "}";
    EXPECT_EQ(*text, expected);
}

}  // namespace
}  // namespace talyx::cli::keygen
