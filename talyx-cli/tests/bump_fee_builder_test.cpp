// The fee-bump tool's transaction builder: the order of its refusals, the one signature it shares
// between inputs, the measured size, and the wiping of the seeds it held.

#include <algorithm>

#include <gtest/gtest.h>

#include <talyx/crypto/signature.hpp>
#include <talyx/primitives/hashing.hpp>

#include "bump_fee/transaction_builder.hpp"
#include "bump_fee_fixture.hpp"

namespace talyx::cli::bump_fee {
namespace {

using primitives::NetworkKind;
using testing::hash_of;
using testing::key_from;

// The default nonce is 9 and the locktime 40, with no memo; passing nullopt leaves the nonce unset
// so that build() refuses.
TransactionBuilder devnet_builder(std::optional<std::uint64_t> nonce = 9) {
    return TransactionBuilder(nonce, 40, std::nullopt, primitives::network_id(NetworkKind::devnet));
}

primitives::Amount amount(std::uint64_t units) {
    return primitives::Amount::unchecked(units);
}

// Whether the object's own bytes hold the seed anywhere.
bool holds_seed(const TransactionBuilder& builder, std::span<const std::uint8_t> seed) {
    // Looks at the bytes of the object itself and follows no pointers, so a seed on the heap would
    // go unseen. That is why the tests first assert that a seed is found before they assert that
    // it is gone.
    const auto* begin = reinterpret_cast<const std::uint8_t*>(&builder);
    const std::span<const std::uint8_t> bytes(begin, sizeof builder);
    return !std::ranges::search(bytes, seed).empty();
}

TEST(TransactionBuilder, ReportsTheFirstMissingPiece) {
    // The pieces are checked in the order nonce, keypair, inputs, outputs, and the first one
    // missing is reported. The "nonce only" row lacks both keypair and inputs, and the keypair is
    // the one named.
    const struct {
        const char* name;
        std::optional<std::uint64_t> nonce;
        bool keypair;
        bool input;
        bool output;
        std::string text;
    } cases[] = {
        {"nothing", std::nullopt, false, false, false,
         "transaction builder incomplete: nonce not set"},
        {"all but the nonce", std::nullopt, true, true, true,
         "transaction builder incomplete: nonce not set"},
        {"nonce only", 1, false, false, true, "transaction builder incomplete: keypair not set"},
        {"no inputs nor outputs", 1, true, false, false,
         "transaction builder incomplete: no inputs"},
        {"no outputs", 1, true, true, false, "transaction builder incomplete: no outputs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto builder = devnet_builder(c.nonce);
        if (c.keypair) {
            builder.with_keypair(key_from(1));
        }
        if (c.input) {
            builder.add_input(hash_of(1), 0);
        }
        if (c.output) {
            builder.add_output(amount(5), hash_of(2));
        }
        // build() is called on an rvalue and uses the builder up, so each row starts from a new
        // one.
        auto built = std::move(builder).build();
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error().message(), c.text);
    }
}

TEST(TransactionBuilder, OneSignatureOverTheNetworkIdAndTheUnsignedBytes) {
    auto builder = devnet_builder();
    // Inputs and outputs are added in turns to show that each list keeps its own order, whatever
    // the calls between them.
    builder.with_keypair(key_from(3))
        .add_input(hash_of(0xa1), 2)
        .add_output(amount(700), hash_of(0xb1))
        .add_input(hash_of(0xa2), 0)
        .add_output(amount(0), hash_of(0xb2))
        .add_output(amount(5), hash_of(0xb3));
    auto tx = std::move(builder).build().value();

    EXPECT_EQ(tx.version, 1u);
    EXPECT_EQ(tx.tx_type, primitives::TxType::transfer);
    EXPECT_EQ(tx.nonce, 9u);
    EXPECT_EQ(tx.locktime, 40u);
    EXPECT_FALSE(tx.memo.has_value());
    ASSERT_EQ(tx.inputs.size(), 2u);
    EXPECT_EQ(tx.inputs[0].prev_tx_hash, hash_of(0xa1));
    EXPECT_EQ(tx.inputs[0].prev_output_index, 2u);
    EXPECT_EQ(tx.inputs[1].prev_tx_hash, hash_of(0xa2));
    EXPECT_EQ(tx.inputs[1].prev_output_index, 0u);
    ASSERT_EQ(tx.outputs.size(), 3u);
    const std::uint64_t values[] = {700, 0, 5};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(tx.outputs[i].value.units(), values[i]);
        // The outputs were given hashes filled with 0xb1, 0xb2 and 0xb3, so the index added to
        // 0xb1 gives the expected fill byte.
        EXPECT_EQ(tx.outputs[i].pubkey_hash, hash_of(static_cast<std::uint8_t>(0xb1 + i)));
    }

    // The signature covers the unsigned bytes, which are the same for the whole transaction, so
    // one signature and one key serve both inputs.
    EXPECT_EQ(tx.inputs[0].signature, tx.inputs[1].signature);
    EXPECT_EQ(tx.inputs[0].pubkey, tx.inputs[1].pubkey);
    EXPECT_EQ(tx.inputs[0].pubkey, key_from(3).public_key());
    // Spells out the devnet domain string instead of asking for it, so a change to that string or
    // to the way the digest is formed fails here.
    const auto digest = primitives::domain_double_sha256("talyx-dev-1", tx.unsigned_bytes());
    EXPECT_EQ(digest, tx.signing_hash(NetworkKind::devnet));
    EXPECT_TRUE(crypto::verify_signature(digest.bytes, tx.inputs[0].signature.bytes,
                                         tx.inputs[0].pubkey.bytes)
                    .has_value());
    // Signed for devnet, the signature does not hold on another network.
    EXPECT_FALSE(crypto::verify_signature(tx.signing_hash(NetworkKind::mainnet).bytes,
                                          tx.inputs[0].signature.bytes, tx.inputs[0].pubkey.bytes)
                     .has_value());
}

TEST(TransactionBuilder, EmptyDomainSignsTheTxid) {
    TransactionBuilder builder(0, 0, std::nullopt, "");
    builder.with_keypair(key_from(4)).add_input(hash_of(1), 1).add_output(amount(1), hash_of(2));
    auto tx = std::move(builder).build().value();
    // Here the signature is checked against the transaction's own id and not against a network's
    // signing hash.
    EXPECT_TRUE(crypto::verify_signature(tx.txid().bytes, tx.inputs[0].signature.bytes,
                                         tx.inputs[0].pubkey.bytes)
                    .has_value());
}

TEST(TransactionBuilder, OneInputTwoOutputsMeasure7369Bytes) {
    auto builder = devnet_builder();
    builder.with_keypair(key_from(5))
        .add_input(hash_of(1), 0)
        .add_output(amount(1), hash_of(2))
        .add_output(amount(2), hash_of(3));
    // The node tests rely on this size for their fees: at 1 sat per byte such a transfer pays 7369
    // sat.
    EXPECT_EQ(std::move(builder).build().value().serialize().size(), 7369u);
}

TEST(TransactionBuilder, SeedsItHeldAreWiped) {
    const auto first = key_from(0x61);
    const auto second = key_from(0x62);
    auto builder = devnet_builder();
    // Hands over a clone, so the original stays available to compare its seed with the builder's
    // bytes.
    builder.with_keypair(first.clone());
    ASSERT_TRUE(holds_seed(builder, first.secret_bytes()));
    // Replacing the keypair must wipe the seed of the one it displaces.
    builder.with_keypair(second.clone());
    EXPECT_FALSE(holds_seed(builder, first.secret_bytes()));
    ASSERT_TRUE(holds_seed(builder, second.secret_bytes()));

    builder.add_input(hash_of(1), 0).add_output(amount(1), hash_of(2));
    auto tx = std::move(builder).build();
    ASSERT_TRUE(tx.has_value());
    EXPECT_EQ(tx->inputs[0].pubkey, second.public_key());
    // The cast to an rvalue does not end the builder's life, so its bytes can still be searched
    // after the build.
    EXPECT_FALSE(holds_seed(builder, second.secret_bytes()));

    // A build that fails wipes the seed as well.
    auto failing = devnet_builder();
    failing.with_keypair(first.clone());
    // No input was added, so the build is refused at a point where the builder already holds the
    // keypair.
    ASSERT_FALSE(std::move(failing).build().has_value());
    EXPECT_FALSE(holds_seed(failing, first.secret_bytes()));
}

}  // namespace
}  // namespace talyx::cli::bump_fee
