/*
 * Pins the two texts a WalletError can give: the message meant for people and the diagnostic form
 * that names the variant. A table holds one value for each alternative in declaration order, which
 * lets the first test check position and message together. The second samples each style of
 * diagnostic text, which the key file tests compare through outcome.
 */
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/crypto/crypto_error.hpp>
#include <talyx/primitives/protocol_error.hpp>
#include <talyx/runtime/debug.hpp>
#include <talyx/wallet/wallet_error.hpp>

namespace talyx::wallet {
namespace {

using crypto::CryptoError;
using runtime::debug::to_string;
namespace crypto_error = crypto::crypto_error;

// Already has the type PrimitivesError, so a WalletError made from it holds the wrapped library
// error and not an alternative of its own.
const primitives::PrimitivesError kOverflow = primitives::primitives_error::Overflow{};

TEST(WalletError, DisplaysAll22TextsInOrder) {
    using namespace wallet_error;
    // Rows must follow the variant's order, because the loop compares each index with the row
    // number. The bytes E2 80 94 are a dash in UTF-8, and the space after them also ends the hex
    // escape. The last rows wrap errors of other libraries: a prefix is put before the inner
    // error's own message.
    const std::vector<std::pair<WalletError, std::string>> expected = {
        {InvalidPrivateKey{}, "invalid private key"},
        {InvalidPublicKey{}, "invalid public key"},
        {InvalidAddress{}, "invalid address format"},
        {InvalidChecksum{}, "address checksum mismatch \xE2\x80\x94 possible typo"},
        {SignatureVerificationFailed{}, "signature verification failed"},
        {InsufficientBalance{5, 7}, "insufficient balance: have 5, need 7"},
        {InvalidAmount{"zero"}, "invalid amount: zero"},
        {DustAmount{3, 546}, "amount below dust threshold: 3 sat (min 546 sat)"},
        {FeeTooHigh{900, 1000}, "fee unreasonably high: 900 sat on 1000 sat transfer"},
        {InvalidNonce{}, "invalid nonce"},
        {BuilderIncomplete{"no inputs"}, "transaction builder incomplete: no inputs"},
        {KeystoreEncryption{"bad salt"}, "keystore encryption error: bad salt"},
        {KeystoreDecryption{},
         "keystore decryption failed \xE2\x80\x94 wrong password or corrupted data"},
        {InvalidKeystore{"version 9"}, "invalid keystore: version 9"},
        {InvalidSeedPhrase{}, "invalid seed phrase"},
        {WalletLocked{}, "wallet is locked \xE2\x80\x94 call unlock_keystore() first"},
        {WeakPassword{"too short"}, "password too weak: too short"},
        {InsufficientFunds{}, "insufficient funds for confidential transaction"},
        {Other{"anything at all"}, "anything at all"},
        {CryptoError(crypto_error::InvalidPublicKey{}), "crypto error: invalid public key"},
        {kOverflow, "primitives error: arithmetic overflow"},
        {primitives::ProtocolError(primitives::protocol_error::InvalidTransaction{"empty"}),
         "protocol error: invalid transaction: empty"},
    };
    ASSERT_EQ(expected.size(), 22u);
    // Ties the table to the type: adding an alternative fails here until the table has a row for
    // it and both counts are raised.
    ASSERT_EQ(std::variant_size_v<WalletError::Variant>, 22u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].first.variant().index(), i);
        EXPECT_EQ(expected[i].first.message(), expected[i].second);
    }
}

TEST(WalletError, DebugFormNamesTheVariantWithItsFieldsOrInnerValue) {
    using namespace wallet_error;
    // An alternative without data prints as its bare name. Named fields appear in braces, and a
    // single unnamed value in parentheses, with strings quoted.
    EXPECT_EQ(to_string(WalletError(InvalidChecksum{})), "InvalidChecksum");
    EXPECT_EQ(to_string(WalletError(InsufficientBalance{5, 7})),
              "InsufficientBalance { have: 5, need: 7 }");
    EXPECT_EQ(to_string(WalletError(DustAmount{3, 546})), "DustAmount { amount: 3, min: 546 }");
    EXPECT_EQ(to_string(WalletError(FeeTooHigh{900, 1000})),
              "FeeTooHigh { fee: 900, amount: 1000 }");
    EXPECT_EQ(to_string(WalletError(WeakPassword{"short"})), "WeakPassword(\"short\")");
    // Wrapped errors print under the short names Crypto and Primitives, with the inner error's own
    // diagnostic form between the parentheses.
    EXPECT_EQ(to_string(WalletError(CryptoError(crypto_error::InvalidSignature{}))),
              "Crypto(InvalidSignature)");
    EXPECT_EQ(to_string(WalletError(kOverflow)), "Primitives(Overflow)");
}

}  // namespace
}  // namespace talyx::wallet
