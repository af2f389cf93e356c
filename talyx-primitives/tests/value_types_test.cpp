/*
 * Pins down the limits at which amounts, hashes, keys and signatures are refused, and the exact
 * error and debug texts they produce. Fallible calls return std::expected, and small helpers
 * flatten such a result into one string, so a single comparison shows both that a call failed and
 * why. Expected texts are written out as literals, so changing a limit or length behind them makes
 * a test fail. The tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <talyx/primitives/account.hpp>
#include <talyx/primitives/amount.hpp>
#include <talyx/primitives/hash256.hpp>
#include <talyx/primitives/keys.hpp>
#include <talyx/primitives/protocol_error.hpp>
#include <talyx/primitives/transaction.hpp>

#include "sample_transactions.hpp"

namespace talyx::primitives {
namespace {

constexpr std::uint64_t kMax = Amount::kMaxSupply;

// An unexpected success becomes text too, so the comparison fails and prints the amount instead of
// touching an error that is not there.
std::string failure(const std::expected<Amount, PrimitivesError>& result) {
    return result.has_value() ? "succeeded with " + std::to_string(result->units())
                              : result.error().message();
}

TEST(Amount, CreationStopsAtTheMaximumSupply) {
    EXPECT_EQ(Amount::create(kMax).value().units(), kMax);
    EXPECT_EQ(failure(Amount::create(kMax + 1)),
              "invalid amount: exceeds maximum supply: 2100000000000001");
}

TEST(Amount, CheckedArithmetic) {
    // Skips the supply check of create, without which the operand ~0ULL could not be built.
    auto amount = [](std::uint64_t units) { return Amount::unchecked(units); };
    EXPECT_EQ(failure(amount(kMax).checked_add(amount(1))),
              "invalid amount: exceeds maximum supply: 2100000000000001");
    // The wrap-around is reported before the supply limit.
    EXPECT_EQ(failure(amount(~0ULL).checked_add(amount(1))), "arithmetic overflow");
    // The limit is inclusive: a sum of exactly the maximum is accepted.
    EXPECT_EQ(amount(0).checked_add(amount(kMax)).value().units(), kMax);
    EXPECT_EQ(amount(5).checked_sub(amount(5)).value().units(), 0u);
    EXPECT_EQ(failure(amount(0).checked_sub(amount(1))), "arithmetic underflow");
}

TEST(Hash256, HexPrefixesCountBytesFromTheFirst) {
    Hash256 hash;
    for (std::size_t i = 0; i < Hash256::kLength; ++i) {
        // Each byte holds its own index, so the hex text shows which positions were printed.
        hash.bytes[i] = static_cast<std::uint8_t>(i);
    }
    EXPECT_EQ(hash.short_hex(), "0001020304050607");
    // The argument counts bytes, not digits: 16 gives 32 characters. A count beyond the hash, such
    // as 99 below, yields the whole hash.
    EXPECT_EQ(hash.prefix_hex(16), "000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(hash.prefix_hex(99), hash.to_hex());
}

TEST(Hash256, FromSliceNeedsExactly32Bytes) {
    // One byte more than a hash, so that the 33-byte slice below stays inside the vector.
    std::vector<std::uint8_t> bytes(33, 7);
    for (std::size_t length : {31u, 33u, 0u}) {
        auto result = Hash256::from_slice(std::span(bytes).first(length));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(),
                  "invalid hash length: expected 32, got " + std::to_string(length));
    }
    EXPECT_EQ(Hash256::from_slice(std::span(bytes).first(32)).value(), testing::filled_hash(7));
}

TEST(PrimitivesError, DisplayAndDiagnosticTexts) {
    struct Case {
        PrimitivesError error;
        std::string message;
        std::string debug;
    };
    // In the debug form a text value is quoted, a number is bare, and a variant without a value
    // has no parentheses.
    const Case cases[] = {
        {primitives_error::InvalidPublicKeyLength{2591},
         "invalid public key length: expected 2592, got 2591", "InvalidPublicKeyLength(2591)"},
        {primitives_error::InvalidPrivateKeyLength{31},
         "invalid private key length: expected 32, got 31", "InvalidPrivateKeyLength(31)"},
        {primitives_error::InvalidSignatureLength{0},
         "invalid signature length: expected 4627, got 0", "InvalidSignatureLength(0)"},
        {primitives_error::InvalidAmount{"x"}, "invalid amount: x", "InvalidAmount(\"x\")"},
        {primitives_error::Overflow{}, "arithmetic overflow", "Overflow"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(runtime::debug::to_string(c.error), c.debug);
    }
    // The conversion is implicit. Wrapping puts a prefix before the inner message and nests the
    // inner debug form in parentheses.
    ProtocolError wrapped = PrimitivesError(primitives_error::Underflow{});
    EXPECT_EQ(wrapped.message(), "primitives error: arithmetic underflow");
    EXPECT_EQ(runtime::debug::to_string(wrapped), "Primitives(Underflow)");
}

TEST(ValueTypes, DiagnosticFormsNameTypesAndFields) {
    TxOutput output{Amount::unchecked(5), Hash256{}};
    // The first zero stands outside the loop so that each of the other 31 can bring its own comma.
    std::string zeros = "[0";
    for (int i = 1; i < 32; ++i) {
        zeros += ", 0";
    }
    zeros += "]";
    EXPECT_EQ(runtime::debug::to_string(output),
              "TxOutput { value: Amount(5), pubkey_hash: Hash256(" + zeros + ") }");
    // The debug form uses the CamelCase name, not the spelling of the C++ enumerator.
    EXPECT_EQ(runtime::debug::to_string(TxType::confidential_transfer), "ConfidentialTransfer");
}

TEST(ValueTypes, ZeroedSignatureAndMemoPresence) {
    Signature zero = Signature::zeroed();
    EXPECT_EQ(zero.bytes.size(), 4627u);
    EXPECT_EQ(std::count(zero.bytes.begin(), zero.bytes.end(), 0), 4627);

    Transaction without_memo = testing::empty_transfer();
    Transaction with_zero_memo = without_memo;
    // A memo that is present with default contents must differ from no memo, so equality has to
    // take presence into account.
    with_zero_memo.memo = Memo{};
    EXPECT_NE(without_memo, with_zero_memo);
}

// Keys and signatures from outside bytes: exactly their length, copied, or the length error.
TEST(ValueTypes, KeyAndSignatureFromBytesCheckTheLength) {
    // One byte longer than a signature, so the slice of 4628 bytes used for the refusal is still
    // in range.
    std::vector<std::uint8_t> bytes(Signature::kLength + 1);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Varying bytes make a copy from the wrong offset visible, which a constant fill would
        // hide.
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    }
    const auto first = [&](std::size_t length) { return std::span(bytes).first(length); };

    auto key = PublicKey::from_bytes(first(PublicKey::kLength));
    // Has to end the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(key.has_value());
    EXPECT_TRUE(std::ranges::equal(key->bytes, first(PublicKey::kLength)));
    auto signature = Signature::from_bytes(first(Signature::kLength));
    ASSERT_TRUE(signature.has_value());
    EXPECT_TRUE(std::ranges::equal(signature->bytes, first(Signature::kLength)));

    // Generic, since the key and signature results have different value types.
    const auto refusal = [](const auto& result) {
        return result.has_value() ? std::string("accepted") : result.error().message();
    };
    EXPECT_EQ(refusal(PublicKey::from_bytes(first(2593))),
              "invalid public key length: expected 2592, got 2593");
    EXPECT_EQ(refusal(PublicKey::from_bytes({})),
              "invalid public key length: expected 2592, got 0");
    EXPECT_EQ(refusal(Signature::from_bytes(first(4626))),
              "invalid signature length: expected 4627, got 4626");
    EXPECT_EQ(refusal(Signature::from_bytes(first(4628))),
              "invalid signature length: expected 4627, got 4628");
}

// One SHA-256, not the double hash of txids: outputs already on the chain pay to these ids.
TEST(ValueTypes, AccountIdIsTheSingleSha256OfTheKey) {
    // Filled directly, as from_bytes refuses three bytes. The expected text is the well-known
    // SHA-256 answer for "abc", so nothing but the key's bytes enters the hash.
    PublicKey key{{'a', 'b', 'c'}};
    EXPECT_EQ(account_id(key).to_hex(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace talyx::primitives
