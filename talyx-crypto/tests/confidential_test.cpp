/*
 * Checks commitment arithmetic against a JSON file of known results, and the texts of the error
 * type against literals. Small helpers turn hex entries into commitments and scalars, the
 * functions under test combine them, and the outcome is compared as hex or as an expected error.
 * The fixture supplies the parsed file to the vector tests, while the error text test needs no
 * vectors.
 */
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/crypto/confidential.hpp>
#include <talyx/runtime/debug.hpp>
#include <talyx/runtime/hex.hpp>
#include <talyx/testing/vectors.hpp>

namespace talyx::crypto::confidential {
namespace {

// The decoded hex must not be longer than a Commitment, as the copy is bounded only by its source.
// Shorter input leaves the remaining bytes zero.
Commitment commitment(const nlohmann::json& value) {
    const auto bytes = testing::hex_bytes(value);
    Commitment out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

std::vector<Commitment> commitment_list(const nlohmann::json& values) {
    std::vector<Commitment> out;
    for (const auto& v : values) {
        out.push_back(commitment(v));
    }
    return out;
}

Scalar scalar(const nlohmann::json& value) {
    // Scalars and commitments are both plain byte strings in the vectors, so the same hex helper
    // serves here; scalar_from_bytes then reduces the value.
    return scalar_from_bytes(commitment(value));
}

std::string hex(const Commitment& c) {
    return runtime::to_hex(c);
}

// Held as the full ConfidentialError, so that std::unexpected(kDeserialization) has the same error
// type as the results it is compared with.
const ConfidentialError kDeserialization = confidential_error::CommitmentDeserialization{};

class ConfidentialTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so each one loads its own copy. Because the
    // object is const, operator[] cannot add a missing key, and every key looked up must exist in
    // the file.
    const nlohmann::json vectors_ = testing::load_vectors("ristretto255.json");
};

TEST_F(ConfidentialTest, CommitmentsMatchVectors) {
    for (const auto& entry : vectors_["commitments"]) {
        const Scalar blinding = scalar(entry["blinding_bytes"]);
        EXPECT_EQ(runtime::to_hex(blinding.bytes()), entry["blinding_reduced"].get<std::string>())
            << entry["id"];
        // Amounts are stored as decimal strings. std::stoull throws on malformed or too large
        // text, which fails the test instead of committing to a wrong value.
        EXPECT_EQ(hex(commit(std::stoull(entry["value"].get<std::string>()), blinding)),
                  entry["commitment"].get<std::string>())
            << entry["id"];
    }
}

TEST_F(ConfidentialTest, ZeroValueAndBlindingGiveTheIdentity) {
    // The identity element encodes as 32 zero bytes, which is what a value-initialised Commitment
    // holds. With a zero blinding and value 1, only the generator H is left.
    EXPECT_EQ(commit(0, Scalar{}), Commitment{});
    EXPECT_EQ(hex(commit(1, Scalar{})), vectors_["generator_H"]["H"].get<std::string>());
}

TEST_F(ConfidentialTest, ArithmeticMatchesVectors) {
    for (const auto& entry : vectors_["add"]) {
        const auto sum = add_commitments(commitment(entry["a"]), commitment(entry["b"]));
        // An assertion rather than an expectation, because the next line dereferences the result.
        // A failure here leaves the test, so the remaining entries are not run.
        ASSERT_TRUE(sum.has_value()) << entry["id"];
        EXPECT_EQ(hex(*sum), entry["result"].get<std::string>()) << entry["id"];
    }
    for (const auto& entry : vectors_["subtract"]) {
        const auto difference =
            subtract_commitments(commitment(entry["a"]), commitment(entry["b"]));
        ASSERT_TRUE(difference.has_value()) << entry["id"];
        EXPECT_EQ(hex(*difference), entry["result"].get<std::string>()) << entry["id"];
    }
    for (const auto& entry : vectors_["sum"]) {
        const auto sum = sum_commitments(commitment_list(entry["items"]));
        ASSERT_TRUE(sum.has_value()) << entry["id"];
        EXPECT_EQ(hex(*sum), entry["result"].get<std::string>()) << entry["id"];
    }
    const Commitment single = commitment(vectors_["add"][0]["a"]);
    // Summing one commitment must return its exact bytes, which also shows that decoding and
    // encoding a valid commitment round-trips.
    EXPECT_EQ(sum_commitments(std::span(&single, 1)), single);
}

// Inputs minus nothing against outputs plus the balance commitment, as validation computes it.
TEST_F(ConfidentialTest, BalanceEquation) {
    for (const auto& entry : vectors_["balance"]) {
        const std::uint64_t input_total = std::stoull(entry["input_total"].get<std::string>());
        Scalar zero = scalar_from_bytes(std::array<std::uint8_t, 32>{});
        // commit(0, zero) is the identity, so the subtraction should leave the input commitment
        // unchanged: for a total of 100, lhs is 100 times H.
        const auto lhs = subtract_commitments(commit(input_total, zero), commit(0, zero));
        zero.wipe();
        const auto outputs = sum_commitments(commitment_list(entry["outputs"]));
        ASSERT_TRUE(lhs.has_value() && outputs.has_value());
        const auto rhs = add_commitments(*outputs, commitment(entry["balance_commitment"]));
        ASSERT_TRUE(rhs.has_value());
        EXPECT_EQ(hex(*lhs), entry["lhs"].get<std::string>()) << entry["id"];
        EXPECT_EQ(hex(*rhs), entry["rhs"].get<std::string>()) << entry["id"];
        // Entries may be marked as not balancing, so the comparison is checked against the flag
        // instead of being required to hold. Comparing bytes is enough because an element has just
        // one canonical encoding.
        EXPECT_EQ(*lhs == *rhs, entry["balances"].get<bool>()) << entry["id"];
    }
}

TEST_F(ConfidentialTest, InvalidOperandsAreRefused) {
    for (const auto& entry : vectors_["bad_operands"]) {
        const auto op = entry["op"].get<std::string>();
        // Starts out holding a value, not an error, so the check at the end of the loop can pass
        // only if the chosen operation returned the error.
        std::expected<Commitment, ConfidentialError> result;
        if (op == "add") {
            result = add_commitments(commitment(entry["a"]), commitment(entry["b"]));
        } else if (op == "subtract") {
            result = subtract_commitments(commitment(entry["a"]), commitment(entry["b"]));
        } else {
            result = sum_commitments(commitment_list(entry["items"]));
        }
        EXPECT_EQ(result, std::unexpected(kDeserialization)) << entry["id"];
    }
    // Every encoding the decoder refuses, in either operand position.
    const Commitment valid = commitment(vectors_["add"][0]["a"]);
    for (const auto& entry : vectors_["must_reject"]) {
        const Commitment bad = commitment(entry["encoding"]);
        EXPECT_EQ(add_commitments(valid, bad), std::unexpected(kDeserialization)) << entry["id"];
        EXPECT_EQ(subtract_commitments(bad, valid), std::unexpected(kDeserialization))
            << entry["id"];
        // The bad encoding comes last, so a sum that stopped checking after its first item would
        // be caught.
        const std::array<Commitment, 2> list = {valid, bad};
        EXPECT_EQ(sum_commitments(list), std::unexpected(kDeserialization)) << entry["id"];
    }
}

TEST_F(ConfidentialTest, ScalarsAreReducedAndWiped) {
    for (const auto& entry : vectors_["scalar_from_bytes"]) {
        EXPECT_EQ(runtime::to_hex(scalar(entry["bytes"]).bytes()),
                  entry["reduced"].get<std::string>())
            << entry["id"];
    }
    // The entry is picked by position, so reordering the vectors changes which blinding is used.
    // It has to be nonzero, or the comparison below would hold even if wipe did nothing.
    Scalar s = scalar(vectors_["commitments"][4]["blinding_bytes"]);
    s.wipe();
    EXPECT_EQ(s, Scalar{});
}

TEST(ConfidentialErrorTest, DisplayAndDebugTexts) {
    using namespace confidential_error;
    struct Case {
        ConfidentialError error;
        std::string display;
        std::string debug;
    };
    // This is 18446744073709551621, just past what 64 bits hold. Formatting code that narrowed the
    // value would print 5, and both expected texts would fail to match.
    const unsigned __int128 beyond = (static_cast<unsigned __int128>(1) << 64) + 5;
    const std::vector<Case> cases = {
        {RangeProofVerification{}, "range proof verification failed", "RangeProofVerification"},
        {BalanceCheck{},
         "balance check failed: input commitments do not equal output commitments + fee",
         "BalanceCheck"},
        {ValueOutOfRange{beyond}, "value 18446744073709551621 is out of range (must be 0..2^64)",
         "ValueOutOfRange(18446744073709551621)"},
        {CommitmentDeserialization{}, "commitment deserialization failed",
         "CommitmentDeserialization"},
        {RangeProofGeneration{"no rng"}, "range proof generation failed: no rng",
         "RangeProofGeneration(\"no rng\")"},
        {EmptyInput{}, "empty input: cannot create proof for zero outputs", "EmptyInput"},
        {TooManyOutputs{64, 65}, "too many outputs: maximum 64, got 65",
         "TooManyOutputs { max: 64, got: 65 }"},
    };
    for (const auto& c : cases) {
        // Expectations let the loop go on after a mismatch, so one run reports every wrong text.
        EXPECT_EQ(c.error.message(), c.display);
        EXPECT_EQ(runtime::debug::to_string(c.error), c.debug);
    }
}

}  // namespace
}  // namespace talyx::crypto::confidential
