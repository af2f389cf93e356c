/*
 * Pins how ConsensusError presents itself: the display text, the variant an inner error lands in,
 * and the debug form. Errors of the primitives, protocol and crypto layers convert implicitly, and
 * each layer adds its own prefix to the text.
 */
#include <string>

#include <gtest/gtest.h>

#include <talyx/consensus/consensus_error.hpp>
#include <talyx/runtime/debug.hpp>

namespace talyx::consensus {
namespace {

namespace primitives_error = primitives::primitives_error;

TEST(ConsensusError, DisplayTexts) {
    // Prefixes stack with nesting: the underflow wrapped in a ProtocolError reads "protocol error:
    // primitives error: ...", while the overflow converted straight from PrimitivesError has just
    // one prefix.
    const std::pair<ConsensusError, std::string> cases[] = {
        {consensus_error::InvalidBlock{"merkle root mismatch"},
         "invalid block: merkle root mismatch"},
        {consensus_error::InvalidBlockHeader{"bad"}, "invalid block header: bad"},
        {primitives::PrimitivesError(primitives_error::Overflow{}),
         "primitives error: arithmetic overflow"},
        {primitives::ProtocolError(
             primitives::protocol_error::Primitives{primitives_error::Underflow{}}),
         "protocol error: primitives error: arithmetic underflow"},
        {crypto::CryptoError(crypto::crypto_error::InvalidSignature{}),
         "crypto error: signature verification failed"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.message(), text);
    }
}

TEST(ConsensusError, InnerErrorsLandInTheirWrappingVariants) {
    // No variant is named here; the type of the inner error alone selects it.
    const ConsensusError from_primitives =
        primitives::PrimitivesError(primitives_error::Overflow{});
    const ConsensusError from_crypto =
        crypto::CryptoError(crypto::crypto_error::InvalidPublicKey{});
    EXPECT_TRUE(from_primitives.is<consensus_error::Primitives>());
    EXPECT_TRUE(from_crypto.is<consensus_error::Crypto>());
}

TEST(ConsensusError, DebugFormNamesTheVariantAndItsPayload) {
    const ConsensusError invalid = consensus_error::InvalidBlock{"x"};
    const ConsensusError wrapped = primitives::PrimitivesError(primitives_error::Overflow{});
    // The debug form quotes a string payload and prints a nested error by its variant name,
    // without the prefixes of the display text.
    EXPECT_EQ(runtime::debug::to_string(invalid), "InvalidBlock(\"x\")");
    EXPECT_EQ(runtime::debug::to_string(wrapped), "Primitives(Overflow)");
}

}  // namespace
}  // namespace talyx::consensus
