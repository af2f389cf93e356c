/*
 * Tests key pairs and signature verification through the interface that takes plain bytes and
 * reports failures as CryptoError values. Recorded vectors fix the exact public keys, key hashes,
 * signatures and verdicts, while keys built from counting_bytes cover lengths, copies, moves and
 * tampering. The usual path runs from a seed through key_pair_from to sign and then to
 * verify_signature, with verify_error taking over where rejection is expected. Signing is
 * deterministic, which is what allows whole signatures to be compared.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/crypto/key_pair.hpp>
#include <talyx/crypto/signature.hpp>
#include <talyx/primitives/sha256.hpp>
#include <talyx/runtime/debug.hpp>
#include <talyx/runtime/hex.hpp>
#include <talyx/testing/vectors.hpp>

namespace talyx::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::hex_bytes;

// The static is loaded on the first call and shared by the tests after that. The reference is
// const, so looking up a key with [] does not insert it and the key must exist in the file.
const nlohmann::json& vectors() {
    static const nlohmann::json loaded = testing::load_vectors("ml_dsa87.json");
    return loaded;
}

// Gives start, start + 1 and so on, wrapping after 255. The default start yields 1 to 32 for a
// 32-byte seed; a different start yields a different key.
Bytes counting_bytes(std::size_t length, std::uint8_t start = 1) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(start + i);
    }
    return bytes;
}

KeyPair key_pair_from(const Bytes& seed) {
    return KeyPair::from_seed(seed).value();
}

// If verification unexpectedly succeeds, there is no error to read. The failure is recorded and
// InvalidPrivateKey is returned as a filler, which differs from the InvalidPublicKey and
// InvalidSignature that the direct comparisons below expect.
CryptoError verify_error(const Bytes& message, const Bytes& signature, const Bytes& public_key) {
    auto result = verify_signature(message, signature, public_key);
    EXPECT_FALSE(result.has_value());
    return result.has_value() ? CryptoError(crypto_error::InvalidPrivateKey{}) : result.error();
}

TEST(KeyPair, ExpandsThePublicKeyAndAccountIdOfTheVectors) {
    for (const auto& test : vectors()["keygen"]) {
        const KeyPair key_pair = key_pair_from(hex_bytes(test["seed"]));
        EXPECT_EQ(runtime::to_hex(key_pair.public_key().bytes),
                  test["public_key"].get<std::string>());
        EXPECT_EQ(key_pair.pubkey_hash().to_hex(), test["public_key_sha256"].get<std::string>());
        // The secret a key pair exposes is the 32-byte seed itself, not the expanded signing key.
        EXPECT_EQ(Bytes(key_pair.secret_bytes().begin(), key_pair.secret_bytes().end()),
                  hex_bytes(test["seed"]));
    }
}

TEST(KeyPair, SignsTheVectorsByteForByte) {
    for (const auto& test : vectors()["sign"]) {
        const KeyPair key_pair = key_pair_from(hex_bytes(test["seed"]));
        const auto signature = key_pair.sign(hex_bytes(test["message"]));
        ASSERT_TRUE(signature.has_value());
        EXPECT_EQ(runtime::to_hex(signature->bytes), test["signature"].get<std::string>())
            << test["id"].get<std::string>();
    }
}

TEST(KeyPair, SigningTwiceGivesIdenticalSignaturesThatVerify) {
    const KeyPair key_pair = key_pair_from(counting_bytes(32));
    const Bytes message = counting_bytes(32, 0x40);
    const auto first = key_pair.sign(message);
    const auto second = key_pair.sign(message);
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(first->bytes.size(), 4627u);
    EXPECT_EQ(*first, *second);
    EXPECT_TRUE(verify_signature(message, first->bytes, key_pair.public_key().bytes).has_value());
}

// Seed bytes 33 to 64 must have no influence, so the long seed and its first half give equal key
// pairs. At 31 bytes there is too little material and the call fails.
TEST(KeyPair, FromSeedUsesTheFirst32BytesAndRefusesFewer) {
    const Bytes long_seed = counting_bytes(64);
    const Bytes first32(long_seed.begin(), long_seed.begin() + 32);
    EXPECT_EQ(key_pair_from(long_seed), key_pair_from(first32));
    EXPECT_EQ(KeyPair::from_seed(counting_bytes(31)).error(),
              CryptoError(crypto_error::InvalidPrivateKey{}));
}

// Unlike from_seed, which ignores extra bytes, this entry point also refuses input that is too
// long: 33 and 64 bytes fail just as 0 and 31 do.
TEST(KeyPair, FromSecretBytesNeedsExactly32) {
    for (std::size_t length : {0, 31, 33, 64}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(KeyPair::from_secret_bytes(counting_bytes(length)).error(),
                  CryptoError(crypto_error::InvalidPrivateKey{}));
    }
    const auto key_pair = KeyPair::from_secret_bytes(counting_bytes(32));
    ASSERT_TRUE(key_pair.has_value());
    EXPECT_EQ(*key_pair, key_pair_from(counting_bytes(32)));
}

TEST(KeyPair, PublicKeyFromSeedNeedsExactly32Bytes) {
    const Bytes seed = hex_bytes(vectors()["keygen"][1]["seed"]);
    const auto public_key = mldsa::public_key_from_seed(seed);
    ASSERT_TRUE(public_key.has_value());
    EXPECT_EQ(runtime::to_hex(public_key->bytes),
              vectors()["keygen"][1]["public_key"].get<std::string>());
    EXPECT_EQ(mldsa::public_key_from_seed(counting_bytes(31)).error(),
              CryptoError(crypto_error::InvalidPrivateKey{}));
    EXPECT_EQ(mldsa::public_key_from_seed(counting_bytes(64)).error(),
              CryptoError(crypto_error::InvalidPrivateKey{}));
}

// Two pairs built separately from the same seed must agree, so the hash depends on the key alone.
// It covers the raw public key bytes with no prefix or length added.
TEST(KeyPair, PubkeyHashIsTheSha256OfThePublicKeyAndStableAcrossInstances) {
    const KeyPair a = key_pair_from(counting_bytes(32, 9));
    const KeyPair b = key_pair_from(counting_bytes(32, 9));
    EXPECT_EQ(a.pubkey_hash(), b.pubkey_hash());
    EXPECT_EQ(a.pubkey_hash().bytes, primitives::sha256::hash(a.public_key().bytes));
}

TEST(KeyPair, GeneratedPairsDifferAndSign) {
    const KeyPair a = KeyPair::generate();
    const KeyPair b = KeyPair::generate();
    EXPECT_EQ(a.secret_bytes().size(), 32u);
    EXPECT_EQ(a.public_key().bytes.size(), 2592u);
    EXPECT_NE(a.public_key(), b.public_key());
    const Bytes message = {1, 2, 3};
    EXPECT_TRUE(verify_signature(message, a.sign(message)->bytes, a.public_key().bytes));
}

TEST(KeyPair, ClonesAndMovesKeepTheKey) {
    KeyPair original = key_pair_from(counting_bytes(32, 3));
    // The clone has to be taken before the move below, because it is the reference for the key
    // once original has given it up.
    const KeyPair copy = original.clone();
    EXPECT_EQ(copy, original);
    const KeyPair moved = std::move(original);
    EXPECT_EQ(moved, copy);
    // The object moved from keeps no copy of the secret.
    // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from state is what is checked.
    EXPECT_EQ(Bytes(original.secret_bytes().begin(), original.secret_bytes().end()), Bytes(32, 0));
    // Starts out with a different key, so the equality below holds only if the assignment replaces
    // the old one.
    KeyPair assigned = key_pair_from(counting_bytes(32, 4));
    assigned = moved.clone();
    EXPECT_EQ(assigned, copy);
}

TEST(KeyPair, DiagnosticTextNeverShowsTheSecret) {
    const Bytes secret(32, 0xee);  // 238 would appear in a printed byte list
    const KeyPair key_pair = key_pair_from(secret);
    const std::string text = runtime::debug::to_string(key_pair);
    EXPECT_TRUE(text.starts_with("KeyPair { secret: Redacted, public: PublicKey(["));
    EXPECT_TRUE(text.ends_with("]) }"));
    // Comparing the whole text leaves no room for an extra field: everything apart from the fixed
    // words is the debug form of the public key.
    EXPECT_EQ(text, "KeyPair { secret: Redacted, public: " +
                        runtime::debug::to_string(key_pair.public_key()) + " }");
}

TEST(VerifySignature, AgreesWithEveryVerifyVector) {
    for (const auto& test : vectors()["verify"]) {
        const auto result =
            verify_signature(hex_bytes(test["message"]), hex_bytes(test["signature"]),
                             hex_bytes(test["public_key"]));
        EXPECT_EQ(result.has_value(), test["valid"].get<bool>()) << test["id"].get<std::string>();
        if (!result.has_value()) {
            // Each failing vector must report InvalidSignature, whichever part of the input was
            // damaged; the cause is not passed on to the caller.
            EXPECT_EQ(result.error(), CryptoError(crypto_error::InvalidSignature{}));
        }
    }
}

TEST(VerifySignature, ChecksTheKeyLengthBeforeTheSignatureLength) {
    ASSERT_EQ(vectors()["length_checks"].size(), 2u);
    for (const auto& test : vectors()["length_checks"]) {
        const Bytes public_key(test["public_key_len"].get<std::size_t>(), 0);
        const Bytes signature(test["signature_len"].get<std::size_t>(), 0);
        const CryptoError error = verify_error({1, 2, 3}, signature, public_key);
        EXPECT_EQ(runtime::debug::to_string(error), test["expect"].get<std::string>())
            << test["id"].get<std::string>();
    }
    const KeyPair key_pair = key_pair_from(counting_bytes(32));
    const Bytes message = counting_bytes(32);
    Bytes signature = key_pair.sign(message)->bytes;
    Bytes key = key_pair.public_key().bytes;
    // With both inputs one byte short the key error wins. The following checks pair a good key
    // with a signature that is one byte short and then one too long, and the last makes both too
    // long, where the key error wins again.
    EXPECT_EQ(verify_error(message, Bytes(signature.begin(), signature.end() - 1),
                           Bytes(key.begin(), key.end() - 1)),
              CryptoError(crypto_error::InvalidPublicKey{}));
    EXPECT_EQ(verify_error(message, Bytes(signature.begin(), signature.end() - 1), key),
              CryptoError(crypto_error::InvalidSignature{}));
    signature.push_back(0);
    EXPECT_EQ(verify_error(message, signature, key), CryptoError(crypto_error::InvalidSignature{}));
    key.push_back(0);
    EXPECT_EQ(verify_error(message, signature, key), CryptoError(crypto_error::InvalidPublicKey{}));
}

TEST(VerifySignature, RejectsAnotherMessageOrAnotherKey) {
    const KeyPair signer = key_pair_from(counting_bytes(32, 1));
    const KeyPair other = key_pair_from(counting_bytes(32, 2));
    const Bytes message = counting_bytes(32, 0x80);
    const Bytes signature = signer.sign(message)->bytes;
    EXPECT_TRUE(verify_signature(message, signature, signer.public_key().bytes).has_value());

    Bytes changed = message;
    // Changes a single bit in the last message byte, 0x9f to 0x9e, so even the smallest difference
    // at the end must be covered by the signature.
    changed[31] ^= 1;
    EXPECT_EQ(verify_error(changed, signature, signer.public_key().bytes),
              CryptoError(crypto_error::InvalidSignature{}));
    EXPECT_EQ(verify_error(message, signature, other.public_key().bytes),
              CryptoError(crypto_error::InvalidSignature{}));
}

TEST(VerifySignature, RejectsAMalformedHintAsAnInvalidSignature) {
    const KeyPair signer = key_pair_from(counting_bytes(32, 5));
    const Bytes message = counting_bytes(10);
    Bytes signature = signer.sign(message)->bytes;
    // The last signature byte holds the final hint count, so this fails while decoding, yet the
    // caller sees the same error as for a signature that decodes but does not verify.
    signature.back() = 76;  // the final hint count exceeds omega = 75
    EXPECT_EQ(verify_error(message, signature, signer.public_key().bytes),
              CryptoError(crypto_error::InvalidSignature{}));
}

}  // namespace
}  // namespace talyx::crypto
