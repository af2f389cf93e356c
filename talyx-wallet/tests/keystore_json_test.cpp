/*
 * Checks how a KeystoreFile is turned into JSON text and back. One fixed value and its exact text
 * are compared in both directions, and then other accepted spellings of the same value go through
 * from_json. A table of bad documents pins the refusal for each, down to the line and column in
 * the message where one is given. The last two tests cover text the writer must refuse and the
 * diagnostic form. The expected columns are counted from the helper strings, so editing those
 * strings shifts them.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/runtime/debug.hpp>
#include <talyx/wallet/keystore_file.hpp>

namespace talyx::wallet {
namespace {

// Must stay equal, field by field, to kSampleJson below. The filler strings have the lengths of a
// real file: 64 digits for a 32-byte salt, 48 for a 24-byte nonce, and 96 for a 32-byte secret
// followed by its 16-byte tag.
KeystoreFile sample_file() {
    return KeystoreFile{
        .version = 1,
        .id = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9",
        .created_at = 1765843200,
        .kdf = {"argon2id", std::string(64, 'a'), 65536, 3, 4},
        .cipher = {"xchacha20-poly1305", std::string(48, 'b')},
        .ciphertext_hex = std::string(96, 'c'),
    };
}

// The exact written form: two-space indentation, keys in order, no final line break.
const std::string kSampleJson =
    "{\n"
    "  \"version\": 1,\n"
    "  \"id\": \"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9\",\n"
    "  \"created_at\": 1765843200,\n"
    "  \"kdf\": {\n"
    "    \"algorithm\": \"argon2id\",\n"
    "    \"salt_hex\": \"" +
    std::string(64, 'a') +
    "\",\n"
    "    \"m_cost\": 65536,\n"
    "    \"t_cost\": 3,\n"
    "    \"p_cost\": 4\n"
    "  },\n"
    "  \"cipher\": {\n"
    "    \"algorithm\": \"xchacha20-poly1305\",\n"
    "    \"nonce_hex\": \"" +
    std::string(48, 'b') +
    "\"\n"
    "  },\n"
    "  \"ciphertext_hex\": \"" +
    std::string(96, 'c') +
    "\"\n"
    "}";

// In the array form a value is known by its place alone, so the order here must be that of the
// struct's fields: algorithm, salt, then memory, passes and lanes.
const std::string kKdfArray = R"(["argon2id", ")" + std::string(64, 'a') + R"(", 65536, 3, 4])";
const std::string kCipherArray = R"(["xchacha20-poly1305", ")" + std::string(48, 'b') + R"("])";

// A valid document with the given members after the top-level fields it does not replace.
std::string document_with(const std::string& top_level_members) {
    // The text put before the caller's members is 189 characters long: 11 + 74 for the cipher, 9 +
    // 93 for the kdf and 2 for the last separator. The members therefore start at column 190, and
    // a value after "version": starts at column 201.
    return R"({"cipher": )" + kCipherArray + R"(, "kdf": )" + kKdfArray + ", " + top_level_members +
           "}";
}

TEST(KeystoreJson, WritesTheExactForm) {
    EXPECT_EQ(sample_file().to_json(), kSampleJson);
}

TEST(KeystoreJson, ReadsWhatItWrites) {
    // Comparing the result with a plain value also requires success, because an expected that
    // holds an error is unequal to any value.
    EXPECT_EQ(KeystoreFile::from_json(kSampleJson), sample_file());
}

TEST(KeystoreJson, AcceptsEveryReadForm) {
    // The last form sits on the size boundary: padding brings the text to kMaxJsonBytes exactly,
    // which must still be read, and trailing spaces are not trailing text.
    const std::vector<std::pair<std::string, std::string>> forms = {
        {"arrays throughout", R"([1, "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9", 1765843200, )" +
                                  kKdfArray + ", " + kCipherArray + R"(, ")" +
                                  std::string(96, 'c') + R"("])"},
        {"keys reordered, arrays inside, extra keys ignored",
         document_with(R"("ciphertext_hex": ")" + std::string(96, 'c') +
                       R"(", "comment": {"nested": [1, 2]}, "created_at": 1765843200,
                          "id": "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9", "version": 1)")},
        {"padded to exactly 1 MiB",
         kSampleJson + std::string(KeystoreFile::kMaxJsonBytes - kSampleJson.size(), ' ')},
    };
    for (const auto& [name, text] : forms) {
        EXPECT_EQ(KeystoreFile::from_json(text), sample_file()) << name;
    }
}

struct DocumentRefusal {
    std::string name;
    std::string text;
    std::string message;  // empty: only the variant is checked (the JSON reader's own text)
};

// Each row spoils one thing, so the reported error can come from that alone. The row of opening
// brackets is exactly at the size limit, so it gets past the size check and the parser itself has
// to refuse the depth.
TEST(KeystoreJson, RefusesMalformedDocuments) {
    const std::string tail = R"("ciphertext_hex": "", "id": "")";
    const std::string good_top = R"("version": 1, "created_at": 0, )" + tail;
    // Valid JSON apart from its length, so that only the size check can refuse it. The message
    // must give the full length, sample and padding together.
    const std::string oversized = kSampleJson + std::string(KeystoreFile::kMaxJsonBytes, ' ');
    // Columns count from 1 and point at the last character read. For version -1 the digits end at
    // 202, while a missing field is noticed only at the closing brace, as with 189 + 14 + 30 + 1 =
    // 234 for created_at. An error inside a member carries its name as a prefix. The integers
    // 4294967296 and 18446744073709551616 are 2^32 and 2^64, one past each field's range; the
    // second is too big for any integer type and is reported as a floating point number.
    const std::vector<DocumentRefusal> refusals = {
        {"not JSON", "keystore", ""},
        {"empty text", "", ""},
        {"trailing text", kSampleJson + "x", ""},
        {"missing created_at", document_with(R"("version": 1, )" + tail),
         "missing field `created_at` at line 1 column 234"},
        {"missing salt_hex",
         R"({"version": 1, "created_at": 0, "cipher": )" + kCipherArray +
             R"(, "kdf": {"algorithm": "argon2id", "m_cost": 8, "t_cost": 1, "p_cost": 1}, )" +
             tail + "}",
         "kdf: missing field `salt_hex` at line 1 column 189"},
        {"repeated top-level key", document_with(good_top + R"(, "version": 2)"),
         "duplicate field `version` at line 1 column 261"},
        {"repeated key in kdf",
         R"({"version": 1, "created_at": 0, "cipher": )" + kCipherArray +
             R"(, "kdf": {"algorithm": "argon2id", "salt_hex": "", "m_cost": 8, "m_cost": 9,
                          "t_cost": 1, "p_cost": 1}, )" +
             tail + "}",
         "kdf: duplicate field `m_cost` at line 1 column 188"},
        {"negative version", document_with(R"("version": -1, "created_at": 0, )" + tail),
         "version: invalid value: integer `-1`, expected u32 at line 1 column 202"},
        {"fractional version", document_with(R"("version": 1.0, "created_at": 0, )" + tail),
         "version: invalid type: floating point `1.0`, expected u32 at line 1 column 203"},
        {"version beyond 32 bits",
         document_with(R"("version": 4294967296, "created_at": 0, )" + tail),
         "version: invalid value: integer `4294967296`, expected u32 at line 1 column 210"},
        {"created_at beyond 64 bits",
         document_with(R"("version": 1, "created_at": 18446744073709551616, )" + tail),
         "created_at: invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 "
         "column 237"},
        {"id not a string", document_with(R"("version": 1, "created_at": 0, "id": 5,
                                             "ciphertext_hex": "")"),
         "id: invalid type: integer `5`, expected a string at line 1 column 227"},
        {"top-level array of five", R"([1, "", 0, )" + kKdfArray + ", " + kCipherArray + "]",
         "invalid length 5, expected struct KeystoreFile with 6 elements at line 1 column 181"},
        {"kdf array of four",
         R"({"version": 1, "created_at": 0, "cipher": )" + kCipherArray +
             R"(, "kdf": ["argon2id", "", 8, 1], )" + tail + "}",
         "kdf: invalid length 4, expected struct KdfParams with 5 elements at line 1 column 147"},
        {"cipher as text",
         R"({"version": 1, "created_at": 0, "cipher": "x", "kdf": )" + kKdfArray + ", " + tail +
             "}",
         "cipher: invalid type: string \"x\", expected struct CipherParams at line 1 column 45"},
        {"top level a string", R"("keystore")",
         "invalid type: string \"keystore\", expected struct KeystoreFile at line 1 column 10"},
        {"nested a million deep", std::string(KeystoreFile::kMaxJsonBytes, '['), ""},
        {"larger than 1 MiB", oversized,
         "key file of " + std::to_string(oversized.size()) +
             " bytes exceeds the limit of 1048576 bytes"},
    };
    for (const auto& refusal : refusals) {
        const auto result = KeystoreFile::from_json(refusal.text);
        // error() may be read only when there is no value, so this assertion has to come first. It
        // ends the whole test, and later rows are then not tried.
        ASSERT_FALSE(result.has_value()) << refusal.name;
        const auto* invalid = result.error().get_if<wallet_error::InvalidKeystore>();
        ASSERT_NE(invalid, nullptr) << refusal.name;
        if (!refusal.message.empty()) {
            EXPECT_EQ(invalid->text, refusal.message) << refusal.name;
        }
    }
}

TEST(KeystoreJson, WriterRefusesTextThatIsNotUtf8) {
    KeystoreFile file = sample_file();
    // The byte 0xff cannot occur anywhere in UTF-8. The rest of the file stays valid, so the id
    // alone causes the refusal, which must arrive as an error value in the result.
    file.id = "\xff";
    const auto written = file.to_json();
    ASSERT_FALSE(written.has_value());
    EXPECT_TRUE(written.error().is<wallet_error::KeystoreEncryption>());
}

TEST(KeystoreJson, DiagnosticFormListsTheFieldsInOrder) {
    // Strings are printed in quotes and numbers bare, with each nested struct under its own type
    // name. The initialiser is positional and so depends on the declared field order too.
    const KeystoreFile file{1, "i", 2, {"argon2id", "00", 8, 1, 1}, {"c", "11"}, "22"};
    EXPECT_EQ(runtime::debug::to_string(file),
              R"(KeystoreFile { version: 1, id: "i", created_at: 2, )"
              R"(kdf: KdfParams { algorithm: "argon2id", salt_hex: "00", m_cost: 8, t_cost: 1, )"
              R"(p_cost: 1 }, cipher: CipherParams { algorithm: "c", nonce_hex: "11" }, )"
              R"(ciphertext_hex: "22" })");
}

}  // namespace
}  // namespace talyx::wallet
