/*
 * Pins the two texts that a CryptoError produces, the message and the debug form, and checks that
 * both carry over into a ProtocolError.
 */
#include <string>

#include <gtest/gtest.h>

#include <talyx/crypto/crypto_error.hpp>
#include <talyx/primitives/protocol_error.hpp>
#include <talyx/runtime/debug.hpp>

namespace talyx::crypto {
namespace {

using runtime::debug::to_string;

const primitives::PrimitivesError kOverflow = primitives::primitives_error::Overflow{};

TEST(CryptoError, DisplaysItsTexts) {
    EXPECT_EQ(CryptoError(crypto_error::InvalidSignature{}).message(),
              "signature verification failed");
    EXPECT_EQ(CryptoError(crypto_error::InvalidPublicKey{}).message(), "invalid public key");
    EXPECT_EQ(CryptoError(crypto_error::InvalidPrivateKey{}).message(), "invalid private key");
    EXPECT_EQ(CryptoError(kOverflow).message(), "primitives error: arithmetic overflow");
}

TEST(CryptoError, DebugFormIsTheVariantName) {
    EXPECT_EQ(to_string(CryptoError(crypto_error::InvalidSignature{})), "InvalidSignature");
    EXPECT_EQ(to_string(CryptoError(kOverflow)), "Primitives(Overflow)");
    // A PrimitivesError becomes a CryptoError by being wrapped, so its own debug form, payload
    // included, has to reappear inside Primitives(...).
    EXPECT_EQ(to_string(CryptoError(primitives::PrimitivesError(
                  primitives::primitives_error::InvalidSignatureLength{4626}))),
              "Primitives(InvalidSignatureLength(4626))");
}

TEST(CryptoError, RendersIntoTheCryptoVariantOfProtocolError) {
    // RenderedError::of takes the place of the typed error, and both texts have to survive it: the
    // protocol error prefixes the message with "crypto error: " and puts Crypto(...) around the
    // debug form.
    const primitives::ProtocolError protocol =
        runtime::RenderedError::of(CryptoError(crypto_error::InvalidSignature{}));
    EXPECT_EQ(protocol.message(), "crypto error: signature verification failed");
    EXPECT_EQ(to_string(protocol), "Crypto(InvalidSignature)");
}

}  // namespace
}  // namespace talyx::crypto
