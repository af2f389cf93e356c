/*
 * Exercises key file encryption and decryption from the primitives upwards. Published-style
 * vectors check key derivation and the cipher separately, then whole files, and after that files
 * made by the code itself are read back, altered or opened with a wrong password. Most of these
 * use small_file, whose low Argon2 costs make hundreds of derivations affordable. Errors are
 * compared as text through outcome, so a failure shows which error came instead. The closing table
 * fixes the order in which decrypt_keystore examines a file, which decides the error reported when
 * two fields are bad.
 */
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/runtime/clock.hpp>
#include <talyx/runtime/hex.hpp>
#include <talyx/testing/vectors.hpp>
#include <talyx/wallet/keystore.hpp>

#include "keystore/cipher.hpp"
#include "outcome.hpp"

namespace talyx::wallet {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::hex_bytes;
using testing::text_of;

// Gives a view and copies nothing, so the text must outlive the span. A temporary string passed
// inside a call lasts until that call's full expression ends, which is enough for the uses here.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Turns a hex value from the vectors into the fixed-size array the cipher takes. A wrong length is
// recorded as a failure but does not stop the test: the copy is cut to the shorter length and
// missing bytes stay zero. EXPECT is needed because ASSERT returns without a value and cannot be
// used in a function that returns one.
template <std::size_t N>
std::array<std::uint8_t, N> fixed(const nlohmann::json& value) {
    const Bytes bytes = hex_bytes(value);
    std::array<std::uint8_t, N> out{};
    EXPECT_EQ(bytes.size(), N);
    std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
    return out;
}

// Builds the error for a file whose contents are refused: unsupported names, undecodable fields or
// costs above the limits.
WalletError invalid(std::string reason) {
    return wallet_error::InvalidKeystore{std::move(reason)};
}

// Builds the error for costs or salts below Argon2's own minimums. It has this kind even when it
// arises while decrypting.
WalletError encryption(std::string reason) {
    return wallet_error::KeystoreEncryption{std::move(reason)};
}

// The smallest costs Argon2 allows with four lanes, so a derivation takes microseconds.
constexpr std::uint32_t kSmallMemory = 32;
// One pass over 32 KiB in four lanes is the floor, because Argon2 needs at least 8 KiB for each
// lane: 4 * 8 = 32. Raising the lanes without raising the memory would make every small_file call
// fail.
constexpr std::uint32_t kSmallPasses = 1;
constexpr std::uint32_t kSmallLanes = 4;
constexpr std::string_view kPassword = "correct horse battery staple";
const Bytes kSecret(32, 0x42);

// Calls value(), which throws if encryption failed, so a broken setup fails the test at once. The
// password is kPassword, and a test must use the same one to open the file.
KeystoreFile small_file(std::span<const std::uint8_t> secret = kSecret) {
    return keystore::encrypt_keystore_with_params(secret, bytes_of(kPassword), kSmallMemory,
                                                  kSmallPasses, kSmallLanes)
        .value();
}

TEST(Keystore, DerivesTheArgon2idVectors) {
    for (const auto& test : testing::load_vectors("argon2id.json")["cases"]) {
        // derive_key receives only the password and KdfParams, which have no field for the
        // algorithm version or the output length. A vector with other settings could not be
        // expressed, so it stops the test here instead of showing up as a wrong tag.
        ASSERT_EQ(test["version"], 19);
        ASSERT_EQ(test["out_len"], 32);
        const KdfParams params{"argon2id", text_of(test["salt"]), test["m_cost_kib"],
                               test["t_cost"], test["p_cost"]};
        // The salt goes in as hex text, as it stands in a key file, while the password is decoded
        // to raw bytes first.
        const auto key = keystore::derive_key(hex_bytes(test["password"]), params);
        ASSERT_TRUE(key.has_value()) << text_of(test["id"]);
        EXPECT_EQ(runtime::to_hex(key->span()), text_of(test["tag"])) << text_of(test["id"]);
    }
}

TEST(Keystore, CipherMatchesTheXChaCha20Poly1305Vectors) {
    const auto vectors = testing::load_vectors("xchacha20poly1305.json");
    // The key file never uses associated data; the draft's case with it is left out.
    for (const auto& test : vectors["encrypt"]) {
        if (!text_of(test["aad"]).empty()) {
            continue;
        }
        // Sealing is compared with the published bytes before the result is opened again. A round
        // trip alone would also pass if seal and open shared the same mistake.
        const auto key = fixed<keystore::kCipherKeyLength>(test["key"]);
        const auto nonce = fixed<keystore::kNonceLength>(test["nonce"]);
        const auto sealed = keystore::seal(key, nonce, hex_bytes(test["plaintext"]));
        ASSERT_TRUE(sealed.has_value());
        EXPECT_EQ(runtime::to_hex(*sealed), text_of(test["ciphertext"])) << text_of(test["id"]);
        const auto opened = keystore::open(key, nonce, *sealed);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(runtime::to_hex(opened->span()), text_of(test["plaintext"]))
            << text_of(test["id"]);
    }
    for (const auto& test : vectors["decrypt_must_fail"]) {
        if (!text_of(test["aad"]).empty()) {
            continue;
        }
        // The key and nonce have the right lengths, so the refusal has to come from open itself.
        // Success is the failure case here: the result must hold no value.
        EXPECT_FALSE(keystore::open(fixed<keystore::kCipherKeyLength>(test["key"]),
                                    fixed<keystore::kNonceLength>(test["nonce"]),
                                    hex_bytes(test["ciphertext"])))
            << text_of(test["id"]);
    }
}

TEST(Keystore, DecryptsTheKeyFileVectorsAtTheDefaultCosts) {
    for (const auto& test : testing::load_vectors("xchacha20poly1305.json")["keystore_chain"]) {
        // Assembles a complete file around each vector, so that decoding, derivation and
        // decryption run together. The id and created_at are filled in by the test and not taken
        // from the vector.
        const KeystoreFile file{
            .version = 1,
            .id = "00000000-0000-0000-0000-000000000000",
            .created_at = 0,
            .kdf = {"argon2id", text_of(test["salt_hex"]), test["m_cost"], test["t_cost"],
                    test["p_cost"]},
            .cipher = {"xchacha20-poly1305", text_of(test["nonce_hex"])},
            .ciphertext_hex = text_of(test["ciphertext_hex"]),
        };
        const auto secret =
            keystore::decrypt_keystore(file, bytes_of(text_of(test["password_utf8"])));
        ASSERT_TRUE(secret.has_value()) << text_of(test["id"]);
        EXPECT_EQ(runtime::to_hex(secret->span()), text_of(test["secret"])) << text_of(test["id"]);
    }
}

TEST(Keystore, DefaultFileRoundTripsThroughItsJsonText) {
    const auto file = keystore::encrypt_keystore(kSecret, bytes_of(kPassword));
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->version, 1u);
    // The salt is random, so the file's own salt is put into the expected value and this line
    // really checks the algorithm and the three default costs. The form of the salt is checked
    // separately below.
    EXPECT_EQ(file->kdf, (KdfParams{"argon2id", file->kdf.salt_hex, 65536, 3, 4}));
    EXPECT_EQ(file->cipher.algorithm, "xchacha20-poly1305");
    EXPECT_TRUE(
        std::regex_match(file->id, std::regex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}")));
    // Two hex digits stand for a byte: 64 are a 32-byte salt, 48 a 24-byte nonce, and 96 the
    // 32-byte secret with its 16-byte tag. The patterns accept lower case only, which is what the
    // writer must produce.
    EXPECT_TRUE(std::regex_match(file->kdf.salt_hex, std::regex("[0-9a-f]{64}")));
    EXPECT_TRUE(std::regex_match(file->cipher.nonce_hex, std::regex("[0-9a-f]{48}")));
    EXPECT_TRUE(std::regex_match(file->ciphertext_hex, std::regex("[0-9a-f]{96}")));
    // Together these two lines accept a creation time from now back to 60 seconds ago. A file
    // stamped 1000 and checked at 1005 passes, since 1000 <= 1005 and 1060 >= 1005.
    EXPECT_LE(file->created_at, runtime::unix_seconds());
    EXPECT_GE(file->created_at + 60, runtime::unix_seconds());

    const auto json = file->to_json();
    ASSERT_TRUE(json.has_value());
    const auto read = KeystoreFile::from_json(*json);
    // Equality with a plain value also proves that reading succeeded, which must be known before
    // read is dereferenced below.
    ASSERT_EQ(read, *file);
    const auto secret = keystore::decrypt_keystore(*read, bytes_of(kPassword));
    ASSERT_TRUE(secret.has_value());
    EXPECT_EQ(runtime::to_hex(secret->span()), runtime::to_hex(kSecret));
}

TEST(Keystore, WrongPasswordFailsAuthentication) {
    const KeystoreFile file = small_file();
    // Only the first letter differs in case, so passwords must be used exactly as typed. The empty
    // password below has to give the same error: it is one more wrong password, not a separate
    // kind of refusal.
    EXPECT_EQ(outcome(keystore::decrypt_keystore(file, bytes_of("Correct horse battery staple"))),
              "KeystoreDecryption");
    EXPECT_EQ(outcome(keystore::decrypt_keystore(file, {})), "KeystoreDecryption");
}

TEST(Keystore, AnyChangedCiphertextDigitFailsAuthentication) {
    const KeystoreFile original = small_file();
    for (std::size_t position = 0; position < original.ciphertext_hex.size(); ++position) {
        KeystoreFile tampered = original;
        // The replacement differs from the original digit and is still valid hex, so the change
        // reaches authentication and is not stopped by the hex decoder. The loop covers 96
        // positions, of which the last 32 belong to the tag.
        tampered.ciphertext_hex[position] = original.ciphertext_hex[position] == '0' ? '1' : '0';
        EXPECT_EQ(outcome(keystore::decrypt_keystore(tampered, bytes_of(kPassword))),
                  "KeystoreDecryption")
            << "digit " << position;
    }
}

TEST(Keystore, SecretsOfAnyLengthRoundTrip) {
    // Length 0 leaves a ciphertext made of the 16-byte tag alone, which must still open and give
    // back an empty secret.
    for (const std::size_t length : {0u, 1u, 32u, 100u}) {
        const Bytes secret(length, 0x7e);
        const auto read = keystore::decrypt_keystore(small_file(secret), bytes_of(kPassword));
        ASSERT_TRUE(read.has_value()) << length;
        EXPECT_EQ(runtime::to_hex(read->span()), runtime::to_hex(secret)) << length;
    }
}

TEST(Keystore, EveryFileIsFreshlyRandomised) {
    // Secret, password and costs are the same in both calls, so any difference must come from
    // values drawn afresh for each file. A repeated salt and nonce would encrypt two secrets under
    // one key stream.
    const KeystoreFile first = small_file();
    const KeystoreFile second = small_file();
    EXPECT_NE(first.id, second.id);
    EXPECT_NE(first.kdf.salt_hex, second.kdf.salt_hex);
    EXPECT_NE(first.cipher.nonce_hex, second.cipher.nonce_hex);
    EXPECT_NE(first.ciphertext_hex, second.ciphertext_hex);
}

TEST(Keystore, UpperCaseHexFieldsDecode) {
    KeystoreFile file = small_file();
    // Only the fields that are decoded from hex are changed. Since the same bytes come out, the
    // derived key stays the same; it would not if the salt were used as text. The lambda takes an
    // unsigned char because toupper is undefined for negative values.
    for (std::string* field : {&file.kdf.salt_hex, &file.cipher.nonce_hex, &file.ciphertext_hex}) {
        std::transform(field->begin(), field->end(), field->begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    }
    const auto secret = keystore::decrypt_keystore(file, bytes_of(kPassword));
    ASSERT_TRUE(secret.has_value());
    EXPECT_EQ(runtime::to_hex(secret->span()), runtime::to_hex(kSecret));
}

TEST(Keystore, EncryptionPassesCostErrorsThrough) {
    // The second call also breaks the memory minimum, as 256 lanes would need 8 * 256 = 2048 KiB
    // and only 32 are given. The lane limit must be the error reported, so upper limits are
    // checked before Argon2's minimums.
    EXPECT_EQ(
        outcome(keystore::encrypt_keystore_with_params(kSecret, bytes_of(kPassword), 32, 0, 4)),
        outcome(encryption("Time cost is too small")));
    EXPECT_EQ(
        outcome(keystore::encrypt_keystore_with_params(kSecret, bytes_of(kPassword), 32, 1, 256)),
        outcome(invalid("p_cost 256 exceeds the limit of 255")));
}

TEST(Keystore, CostsUpToTheLimitsAreDerived) {
    const std::string salt(64, '0');
    // Each call puts one cost on its limit and keeps the others at their minimum, so the run stays
    // short: 8 KiB for one lane, then 8 * 255 = 2040 KiB for 255 lanes. These are the accepted
    // neighbours of the 1001 and 256 refused below.
    EXPECT_TRUE(keystore::derive_key(bytes_of(kPassword), {"argon2id", salt, 8, 1000, 1}));
    EXPECT_TRUE(keystore::derive_key(bytes_of(kPassword), {"argon2id", salt, 8 * 255, 1, 255}));
}

// One way to spoil a good file, with the error it must produce. change edits the copy it is given
// in place.
struct FileRefusal {
    std::string name;
    std::function<void(KeystoreFile&)> change;
    WalletError error;
};

// In the order decrypt_keystore examines the file; where two faults meet, the earlier wins.
TEST(Keystore, RefusesFaultyFilesInOrder) {
    // Two digits make one byte, so salt_of_bytes(4) is eight valid hex digits. It passes the hex
    // check and fails only on length, Argon2's minimum being 8 bytes.
    const auto salt_of_bytes = [](std::size_t count) { return std::string(2 * count, 'a'); };
    // Rows with one fault show that a check exists; rows with two show which check runs first. A
    // ciphertext cut to 30 digits is 15 bytes, one less than the tag, and counts as failed
    // decryption rather than as bad hex. The last rows change the nonce, salt or costs to other
    // valid values, so nothing is refused until authentication fails.
    const std::vector<FileRefusal> refusals = {
        {"version 2", [](auto& f) { f.version = 2; }, invalid("unsupported keystore version: 2")},
        {"version before hostile costs",
         [](auto& f) {
             // The version is judged first, so costs from a format that is not understood are not
             // even examined.
             f.version = 0;
             f.kdf.m_cost = 0xffffffff;
         },
         invalid("unsupported keystore version: 0")},
        {"KDF name in another case", [](auto& f) { f.kdf.algorithm = "Argon2id"; },
         invalid("unsupported KDF: Argon2id")},
        {"other cipher", [](auto& f) { f.cipher.algorithm = "chacha20-poly1305"; },
         invalid("unsupported cipher: chacha20-poly1305")},
        {"KDF before cipher",
         [](auto& f) {
             f.kdf.algorithm = "scrypt";
             f.cipher.algorithm = "aes";
         },
         invalid("unsupported KDF: scrypt")},
        {"salt of 63 digits", [](auto& f) { f.kdf.salt_hex.pop_back(); }, invalid("bad salt hex")},
        {"salt not hex", [](auto& f) { f.kdf.salt_hex[5] = 'g'; }, invalid("bad salt hex")},
        {"salt before costs",
         [](auto& f) {
             f.kdf.salt_hex = "zz";
             f.kdf.t_cost = 0;
         },
         invalid("bad salt hex")},
        {"memory above the limit", [](auto& f) { f.kdf.m_cost = 4194305; },
         invalid("m_cost 4194305 KiB exceeds the limit of 4194304 KiB")},
        {"memory at the top of the range", [](auto& f) { f.kdf.m_cost = 0xffffffff; },
         invalid("m_cost 4294967295 KiB exceeds the limit of 4194304 KiB")},
        {"passes above the limit", [](auto& f) { f.kdf.t_cost = 1001; },
         invalid("t_cost 1001 exceeds the limit of 1000")},
        {"lanes above the limit", [](auto& f) { f.kdf.p_cost = 256; },
         invalid("p_cost 256 exceeds the limit of 255")},
        {"lanes beyond Argon2's own maximum", [](auto& f) { f.kdf.p_cost = 16777216; },
         invalid("p_cost 16777216 exceeds the limit of 255")},
        {"limit before Argon2's checks",
         [](auto& f) {
             // Zero lanes are under the upper limit but below Argon2's minimum. Reporting the
             // passes shows that the limits are applied before the minimums.
             f.kdf.t_cost = 5000;
             f.kdf.p_cost = 0;
         },
         invalid("t_cost 5000 exceeds the limit of 1000")},
        {"memory below 8 per lane", [](auto& f) { f.kdf.m_cost = 31; },
         encryption("Memory cost is too small")},
        {"memory below 8",
         [](auto& f) {
             // With zero lanes the per-lane rule would ask for 8 * 0 = 0 KiB and let this through.
             // The expected error shows a fixed floor of 8 KiB that is checked before the lanes.
             f.kdf.m_cost = 7;
             f.kdf.p_cost = 0;
         },
         encryption("Memory cost is too small")},
        {"no passes", [](auto& f) { f.kdf.t_cost = 0; }, encryption("Time cost is too small")},
        {"no lanes", [](auto& f) { f.kdf.p_cost = 0; }, encryption("Too few lanes")},
        {"memory before passes before lanes",
         [](auto& f) {
             f.kdf.m_cost = 7;
             f.kdf.t_cost = 0;
             f.kdf.p_cost = 0;
         },
         encryption("Memory cost is too small")},
        {"passes before lanes",
         [](auto& f) {
             f.kdf.t_cost = 0;
             f.kdf.p_cost = 0;
         },
         encryption("Time cost is too small")},
        {"salt of 4 bytes", [=](auto& f) { f.kdf.salt_hex = salt_of_bytes(4); },
         encryption("Salt is too short")},
        {"costs before salt length",
         [=](auto& f) {
             f.kdf.salt_hex = salt_of_bytes(4);
             f.kdf.m_cost = 31;
         },
         encryption("Memory cost is too small")},
        {"nonce of 47 digits", [](auto& f) { f.cipher.nonce_hex.pop_back(); },
         invalid("bad nonce hex")},
        {"nonce not hex", [](auto& f) { f.cipher.nonce_hex[0] = 'z'; }, invalid("bad nonce hex")},
        {"nonce of 46 digits", [](auto& f) { f.cipher.nonce_hex.resize(46); },
         invalid("nonce length mismatch")},
        {"nonce of 50 digits", [](auto& f) { f.cipher.nonce_hex += "00"; },
         invalid("nonce length mismatch")},
        {"nonce before ciphertext",
         [](auto& f) {
             // Dropping two digits leaves 23 bytes of good hex, so the nonce fails on length
             // alone. The ciphertext is not hex at all, yet the nonce must be reported.
             f.cipher.nonce_hex.resize(46);
             f.ciphertext_hex = "x";
         },
         invalid("nonce length mismatch")},
        {"ciphertext of odd length", [](auto& f) { f.ciphertext_hex.pop_back(); },
         invalid("bad ciphertext hex")},
        {"ciphertext not hex", [](auto& f) { f.ciphertext_hex[10] = 'q'; },
         invalid("bad ciphertext hex")},
        {"ciphertext shorter than the tag", [](auto& f) { f.ciphertext_hex.resize(30); },
         wallet_error::KeystoreDecryption{}},
        {"empty ciphertext", [](auto& f) { f.ciphertext_hex.clear(); },
         wallet_error::KeystoreDecryption{}},
        {"other nonce",
         [](auto& f) { f.cipher.nonce_hex[0] = f.cipher.nonce_hex[0] == '0' ? '1' : '0'; },
         wallet_error::KeystoreDecryption{}},
        {"other salt", [](auto& f) { f.kdf.salt_hex[0] = f.kdf.salt_hex[0] == '0' ? '1' : '0'; },
         wallet_error::KeystoreDecryption{}},
        {"other costs", [](auto& f) { f.kdf.t_cost = 2; }, wallet_error::KeystoreDecryption{}},
    };
    const KeystoreFile original = small_file();
    for (const auto& refusal : refusals) {
        // Starts each row from the untouched file, so that changes do not add up from one row to
        // the next.
        KeystoreFile file = original;
        refusal.change(file);
        EXPECT_EQ(outcome(keystore::decrypt_keystore(file, bytes_of(kPassword))),
                  outcome(refusal.error))
            << refusal.name;
    }
}

}  // namespace
}  // namespace talyx::wallet
