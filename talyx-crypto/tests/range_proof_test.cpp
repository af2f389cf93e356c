/*
 * Tests range proof verification at two levels against the vectors in rangeproof.json. The lower
 * level parses raw proof bytes, replays the transcript and runs a batch of one through verify_raw,
 * with the commitment list and label taken as given. The upper level goes through TalyxRangeProof,
 * which does its own padding, and through verify_range_proofs for several proofs at once.
 * RangeProofTest loads the vectors once and hands out references into them; RangeProofBatchTest
 * builds on it to make lists of proofs, in which a case then spoils one item. Rejections at the
 * upper level are compared with one fixed error value.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/crypto/range_proof.hpp>
#include <talyx/primitives/record/writer.hpp>
#include <talyx/runtime/hex.hpp>
#include <talyx/testing/vectors.hpp>

#include "confidential/generators.hpp"
#include "confidential/proof_layout.hpp"
#include "confidential/proof_transcript.hpp"
#include "confidential/range_proof_batch.hpp"
#include "ristretto/ristretto.hpp"

namespace talyx::crypto {
namespace {

using confidential::Bytes32;
using confidential::Commitment;

// The hex must decode to at most 32 bytes, since the input alone bounds the copy. A shorter value
// would keep zeros in its last bytes.
Bytes32 bytes32(const nlohmann::json& value) {
    const auto bytes = testing::hex_bytes(value);
    Bytes32 out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// Keeps the file's order and the identity padding it lists, so a padded entry yields the padded
// count and not the number of real values.
std::vector<Bytes32> commitments_of(const nlohmann::json& entry) {
    std::vector<Bytes32> out;
    for (const auto& c : entry["commitments"]) {
        out.push_back(bytes32(c));
    }
    return out;
}

// Writes the fields in the order from_bytes reads them: the proof as a byte string, then the
// output count as a varint. Nothing here checks that the two agree, so a test can pair a proof
// with a count that does not fit it.
std::vector<std::uint8_t> record(const std::vector<std::uint8_t>& proof, std::uint64_t n_outputs) {
    std::vector<std::uint8_t> out;
    primitives::record::Writer writer(out);
    writer.byte_string(proof);
    writer.varint(n_outputs);
    return out;
}

// The aggregated verifier on the list of commitments exactly as given, with any label.
bool verify_raw(const std::vector<std::uint8_t>& proof, const std::vector<Bytes32>& commitments,
                const std::string& label) {
    const auto parsed = confidential::parse_proof(proof);
    if (!parsed) {
        return false;
    }
    confidential::RangeProofBatch batch;
    // Both weights are drawn afresh on each call, so a vector has to pass or fail whatever their
    // values are.
    const confidential::ProofWeights weights{confidential::random_weight(),
                                             confidential::random_weight()};
    // If add refuses the proof, check is not run. The batch holds a single proof, so the result
    // speaks for that proof alone.
    return batch.add(*parsed, commitments, label, weights) && batch.check();
}

// The public entry points must report this same error whether the layout, the count, the record or
// the proof itself is at fault.
const ConfidentialError kVerificationFailed = confidential_error::RangeProofVerification{};

class RangeProofTest : public ::testing::Test {
  protected:
    static const nlohmann::json& vectors() {
        // Loaded on first use and kept until the program ends, so the references that valid()
        // returns stay good for the whole run.
        static const nlohmann::json v = testing::load_vectors("rangeproof.json");
        return v;
    }
    static const nlohmann::json& valid(const std::string& name) {
        for (const auto& entry : vectors()["valid"]) {
            if (entry["name"] == name) {
                return entry;
            }
        }
        // An unknown name, for example after a vector was renamed, fails the calling test with
        // that name in the message.
        throw std::runtime_error("no vector " + name);
    }
    static std::vector<std::uint8_t> proof_of(const std::string& name) {
        return testing::hex_bytes(valid(name)["proof"]);
    }
};

TEST_F(RangeProofTest, GeneratorsMatchTheSpotChecks) {
    const auto& checks = vectors()["generator_checks"];
    EXPECT_EQ(runtime::to_hex(ristretto::encode(confidential::value_generator())),
              checks["B_value_generator_H"].get<std::string>());
    EXPECT_EQ(runtime::to_hex(ristretto::encode(ristretto::Point::base())),
              checks["B_blinding_generator_G"].get<std::string>());
    int checked = 0;
    for (const auto& [key, value] : checks.items()) {
        char stream = 0;
        unsigned party = 0;
        unsigned index = 0;
        // A key such as G[party 1][5] fills all three variables and returns 3. B_value_generator_H
        // matches only the leading character and returns 1, so the two single generators compared
        // above are skipped here.
        if (std::sscanf(key.c_str(), "%c[party %u][%u]", &stream, &party, &index) != 3) {
            continue;
        }
        const auto points = confidential::derive_party_points(stream, party);
        // at() throws if the index lies outside the derived points, so a bad key fails the test
        // and does not read past the end.
        EXPECT_EQ(runtime::to_hex(ristretto::encode(points.at(index))), value.get<std::string>())
            << key;
        ++checked;
    }
    // Without this count, a change in the key format would make the loop skip its entries and the
    // test would still pass.
    EXPECT_EQ(checked, 9);
}

TEST_F(RangeProofTest, TranscriptReplayGivesThePinnedChallenges) {
    for (const auto& entry : vectors()["valid"]) {
        SCOPED_TRACE(entry["name"].get<std::string>());
        const auto parsed = confidential::parse_proof(testing::hex_bytes(entry["proof"]));
        ASSERT_TRUE(parsed.has_value());
        // The commitments go in with their padding, as the list is absorbed exactly as given.
        // Checking the challenges apart from the proof equation shows whether a failing proof went
        // wrong in the transcript or later.
        const auto challenges =
            confidential::replay_transcript(*parsed, commitments_of(entry), "talyx-range-proof-v1");
        ASSERT_TRUE(challenges.has_value());
        const auto& expected = entry["challenges"];
        EXPECT_EQ(runtime::to_hex(challenges->y.to_bytes()), expected["y"].get<std::string>());
        EXPECT_EQ(runtime::to_hex(challenges->z.to_bytes()), expected["z"].get<std::string>());
        EXPECT_EQ(runtime::to_hex(challenges->x.to_bytes()), expected["x"].get<std::string>());
        EXPECT_EQ(runtime::to_hex(challenges->w.to_bytes()), expected["w"].get<std::string>());
        // Fatal on purpose: the loop below indexes both lists up to parsed->rounds, so their
        // lengths have to agree first.
        ASSERT_EQ(expected["u"].size(), parsed->rounds);
        for (std::size_t i = 0; i < parsed->rounds; ++i) {
            EXPECT_EQ(runtime::to_hex(challenges->u[i].to_bytes()),
                      expected["u"][i].get<std::string>())
                << i;
        }
    }
}

TEST_F(RangeProofTest, AcceptsEveryValidVector) {
    for (const auto& entry : vectors()["valid"]) {
        SCOPED_TRACE(entry["name"].get<std::string>());
        const auto proof = testing::hex_bytes(entry["proof"]);
        const auto commitments = commitments_of(entry);
        EXPECT_EQ(proof.size(), entry["proof_len"].get<std::size_t>());
        // verify_raw does not pad, so it needs the full list from the vector, identity entries
        // included.
        EXPECT_TRUE(verify_raw(proof, commitments, "talyx-range-proof-v1"));

        // Through the record, with the real values only: padding is the verifier's job.
        const std::uint64_t count = entry["padded_from"].is_null()
                                        ? commitments.size()
                                        : entry["padded_from"].get<std::uint64_t>();
        const auto decoded = TalyxRangeProof::from_bytes(record(proof, count));
        ASSERT_TRUE(decoded.has_value());
        const std::vector<Commitment> real(
            commitments.begin(), commitments.begin() + static_cast<std::ptrdiff_t>(count));
        EXPECT_TRUE(decoded->verify(real, count).has_value());
    }
}

TEST_F(RangeProofTest, RejectsEveryInvalidVector) {
    for (const auto& entry : vectors()["invalid"]) {
        SCOPED_TRACE(entry["name"].get<std::string>());
        // The label comes from the entry because one vector is wrong in its label and not in its
        // proof bytes.
        EXPECT_FALSE(verify_raw(testing::hex_bytes(entry["proof"]), commitments_of(entry),
                                entry["transcript_label"].get<std::string>()));
    }
}

TEST_F(RangeProofTest, PublicVerifierRejectsTheInvalidVectorsItCanExpress) {
    for (const auto& entry : vectors()["invalid"]) {
        const auto name = entry["name"].get<std::string>();
        // Padding is applied by the public verifier, and its label is fixed.
        if (name == "padding_omitted" || name == "wrong_transcript_label") {
            continue;
        }
        SCOPED_TRACE(name);
        const auto commitments = commitments_of(entry);
        const std::vector<Commitment> list(commitments.begin(), commitments.end());
        const auto proof =
            TalyxRangeProof::from_bytes(record(testing::hex_bytes(entry["proof"]), list.size()));
        // Decoding the record must succeed even for these proofs. from_bytes does not judge the
        // proof inside, so the rejection has to come from verify.
        ASSERT_TRUE(proof.has_value());
        EXPECT_EQ(proof->verify(list, list.size()), std::unexpected(kVerificationFailed));
    }
}

// Every byte of a proof is bound by the check; sampled positions keep the test quick.
TEST_F(RangeProofTest, FlippedBitsAnywhereAreRejected) {
    const auto& entry = valid("m2");
    const auto proof = testing::hex_bytes(entry["proof"]);
    const auto commitments = commitments_of(entry);
    // The step of 97 is one more than a multiple of 8, so each sample moves to the next bit within
    // a byte: position 5 is byte 0 bit 5, 102 is byte 12 bit 6, 199 is byte 24 bit 7. Eight
    // samples in a row therefore touch all eight bit places.
    for (std::size_t position = 5; position < proof.size() * 8; position += 97) {
        auto spoiled = proof;
        spoiled[position / 8] ^= static_cast<std::uint8_t>(1u << (position % 8));
        EXPECT_FALSE(verify_raw(spoiled, commitments, "talyx-range-proof-v1")) << position;
    }
}

TEST_F(RangeProofTest, ThreeValuesAreCheckedAsFourWithAnIdentityFourth) {
    const auto& entry = valid("m3_padded");
    const auto commitments = commitments_of(entry);
    // The all-zero string is the ristretto255 encoding of the identity. If the vector had another
    // fourth value, the checks below would no longer be about padding.
    ASSERT_EQ(commitments[3], Bytes32{});
    const TalyxRangeProof proof(testing::hex_bytes(entry["proof"]), 3);
    const std::vector<Commitment> three(commitments.begin(), commitments.begin() + 3);
    EXPECT_TRUE(proof.verify(three, 3).has_value());
    const std::vector<Commitment> four(commitments.begin(), commitments.end());
    // A list that already carries the identity padding is accepted with the same count of 3, so
    // callers may pass either form.
    EXPECT_TRUE(proof.verify(four, 3).has_value());
}

TEST_F(RangeProofTest, CountAndCommitmentListMustFitTheRecord) {
    const auto proof_bytes = proof_of("m1_value_1");
    // Both commitments belong to single-value proofs. The first matches proof_bytes, the second
    // comes from another vector and must not verify with them.
    const Commitment commitment = bytes32(valid("m1_value_1")["commitments"][0]);
    const Commitment other = bytes32(valid("m1_value_0")["commitments"][0]);
    struct Case {
        std::string name;
        std::uint64_t n_outputs;
        std::vector<Commitment> commitments;
        std::uint64_t count;
        bool accepted;
    };
    // The record's count, the caller's count and the list are varied separately against one proof
    // for a single value. With 2 and 2 the counts agree, yet the proof does not cover two values.
    // An extra real commitment is refused, unlike the identity padding accepted in the test above.
    // The last case uses 2^64 - 1, where adding one or rounding up to a power of two would
    // overflow 64 bits, and it must still end in the ordinary error.
    const std::vector<Case> cases = {
        {"matching", 1, {commitment}, 1, true},
        {"other commitment", 1, {other}, 1, false},
        {"record says 2, count 1", 2, {commitment}, 1, false},
        {"record says 2, count 2", 2, {commitment}, 2, false},
        {"more commitments than the proof covers", 1, {commitment, other}, 1, false},
        {"count 0 is checked as one value", 0, {commitment}, 0, true},
        {"count beyond the maximum", 65, {commitment}, 65, false},
        {"count near 2^64", ~std::uint64_t{0}, {commitment}, ~std::uint64_t{0}, false},
    };
    for (const auto& c : cases) {
        const TalyxRangeProof proof(proof_bytes, c.n_outputs);
        const auto result = proof.verify(c.commitments, c.count);
        if (c.accepted) {
            EXPECT_TRUE(result.has_value()) << c.name;
        } else {
            EXPECT_EQ(result, std::unexpected(kVerificationFailed)) << c.name;
        }
    }
}

// A proof is a row of 32-byte items: seven at the front, two per inner-product round, then a and
// b. That makes 9 + 2k items, so k = 6 gives 21 items or 672 bytes, with a at index 19 and b at
// index 20. The scalars sit at 4, 5, 6, 19 and 20.
TEST_F(RangeProofTest, LayoutRules) {
    const auto valid_proof = proof_of("m1_value_1");  // k = 6
    // The group order l in little-endian form, which is the smallest value that is not a canonical
    // scalar.
    const std::vector<std::uint8_t> l_bytes =
        testing::hex_bytes("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    auto with_item = [&](std::size_t index, const std::vector<std::uint8_t>& item) {
        auto out = valid_proof;
        std::copy(item.begin(), item.end(), out.begin() + static_cast<std::ptrdiff_t>(32 * index));
        return out;
    };
    // Items are little-endian, so bit 255 is the top bit of an item's last byte. For index 20 that
    // is byte 671, the last of the proof.
    auto with_high_bit = [&](std::size_t index) {
        auto out = valid_proof;
        out[32 * index + 31] |= 0x80;
        return out;
    };
    // The repeated 0x01 reads as a scalar below l, as its top byte is under 0x10. These cases
    // therefore pass or fail on length alone.
    auto filler = [](std::size_t length) { return std::vector<std::uint8_t>(length, 0x01); };
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        bool parses;
        std::size_t rounds;
    };
    // Lengths that are not a multiple of 32 fail, as does an odd number of inner-product items:
    // 320 bytes is 10 items and leaves one without a partner. 288 bytes parses with zero rounds,
    // and 31 is the highest round count accepted. Points are not decoded while parsing, which is
    // why a point with bit 255 set still gets through, while a scalar with that bit does not.
    const std::vector<Case> cases = {
        {"empty", {}, false, 0},
        {"223 bytes", filler(223), false, 0},
        {"224 bytes: no inner-product part", filler(224), false, 0},
        {"225 bytes", filler(225), false, 0},
        {"256 bytes: one inner-product item", filler(256), false, 0},
        {"288 bytes: only a and b", filler(288), true, 0},
        {"odd inner-product item count", filler(32 * 10), false, 0},
        {"k = 31", filler(32 * (9 + 62)), true, 31},
        {"k = 32", filler(32 * (9 + 64)), false, 0},
        {"valid single-value proof", valid_proof, true, 6},
        {"t_x = l", with_item(4, l_bytes), false, 0},
        {"t_x blinding = l", with_item(5, l_bytes), false, 0},
        {"e blinding = l", with_item(6, l_bytes), false, 0},
        {"a = l", with_item(19, l_bytes), false, 0},
        {"b = l", with_item(20, l_bytes), false, 0},
        {"b with bit 255", with_high_bit(20), false, 0},
        {"a point with bit 255 still parses", with_high_bit(0), true, 6},
    };
    for (const auto& c : cases) {
        const auto parsed = confidential::parse_proof(c.bytes);
        EXPECT_EQ(parsed.has_value(), c.parses) << c.name;
        if (parsed) {
            EXPECT_EQ(parsed->rounds, c.rounds) << c.name;
        } else {
            // Bytes that do not parse must also come out of the public verifier as the ordinary
            // error, not as an exception. Proofs that do parse are not verified here, since the
            // filler ones are no real proofs.
            const TalyxRangeProof proof(c.bytes, 1);
            EXPECT_EQ(proof.verify(std::vector<Commitment>(1), 1),
                      std::unexpected(kVerificationFailed))
                << c.name;
        }
    }
}

TEST_F(RangeProofTest, RecordDecoding) {
    const auto proof = proof_of("m1_value_2");
    const auto encoded = record(proof, 1);

    // Bytes after the record are tolerated and do not leak into the decoded fields.
    auto with_trailer = encoded;
    with_trailer.push_back(0xab);
    const auto decoded = TalyxRangeProof::from_bytes(with_trailer);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->proof_bytes(), proof);
    EXPECT_EQ(decoded->n_outputs(), 1u);

    // Empty input, a cut inside the byte string, and a record that lacks its last byte, which
    // belongs to the output count.
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, encoded.size() - 1}) {
        EXPECT_EQ(TalyxRangeProof::from_bytes(std::span(encoded.data(), length)),
                  std::unexpected(kVerificationFailed))
            << length;
    }
    // A length far beyond the input must fail without reserving it.
    std::vector<std::uint8_t> huge;
    primitives::record::Writer writer(huge);
    // Just a length of 2^64 - 1 with no content behind it.
    writer.varint(~std::uint64_t{0});
    EXPECT_EQ(TalyxRangeProof::from_bytes(huge), std::unexpected(kVerificationFailed));
}

class RangeProofBatchTest : public RangeProofTest {
  protected:
    struct Item {
        TalyxRangeProof proof;
        std::vector<Commitment> commitments;
    };

    static std::vector<Item> items() {
        std::vector<Item> out;
        for (const auto& entry : vectors()["valid"]) {
            // checks() uses the size of the commitment list as the count, so a padded entry would
            // be submitted with its padded length and not its real one.
            if (!entry["padded_from"].is_null()) {
                continue;
            }
            const auto commitments = commitments_of(entry);
            out.push_back(
                Item{TalyxRangeProof(testing::hex_bytes(entry["proof"]), commitments.size()),
                     std::vector<Commitment>(commitments.begin(), commitments.end())});
        }
        return out;
    }

    // The tests keep the items in a named local that outlives the verification, so this works
    // whether a check copies its item or refers to it.
    static std::vector<RangeProofCheck> checks(const std::vector<Item>& list) {
        std::vector<RangeProofCheck> out;
        out.reserve(list.size());
        for (const auto& item : list) {
            out.push_back(RangeProofCheck{item.proof, item.commitments, item.commitments.size()});
        }
        return out;
    }
};

TEST_F(RangeProofBatchTest, AcceptsValidProofsOfMixedSizes) {
    const auto list = items();
    // The next test picks victims by position up to index 6, so it needs at least seven unpadded
    // vectors.
    ASSERT_GE(list.size(), 7u);
    EXPECT_TRUE(verify_range_proofs(checks(list)).has_value());
    // An empty batch has nothing to disprove and counts as success.
    EXPECT_TRUE(verify_range_proofs({}).has_value());
}

TEST_F(RangeProofBatchTest, OneBadProofFailsTheBatch) {
    struct Case {
        std::string name;
        std::size_t victim;
        std::function<void(Item&)> spoil;
    };
    // The victim positions rely on the order of the vector file. Item 4 needs two different
    // commitments for the swap to matter, item 2 must not hold exactly two, and item 0 must not be
    // m1_value_1 itself. Byte 128 is the start of item 4, t_x. Flipping the lowest bit of byte 0
    // makes A's encoding odd, and ristretto255 refuses odd encodings.
    const std::vector<Case> cases = {
        {"flipped t_x bit", 1,
         [](Item& item) {
             auto bytes = item.proof.proof_bytes();
             bytes[128] ^= 1;
             item.proof = TalyxRangeProof(bytes, item.proof.n_outputs());
         }},
        {"commitments swapped", 4,
         [](Item& item) { std::swap(item.commitments[0], item.commitments[1]); }},
        {"undecodable A", 6,
         [](Item& item) {
             auto bytes = item.proof.proof_bytes();
             bytes[0] ^= 1;
             item.proof = TalyxRangeProof(bytes, item.proof.n_outputs());
         }},
        {"count mismatch", 2,
         [](Item& item) { item.proof = TalyxRangeProof(item.proof.proof_bytes(), 2); }},
        {"other value's commitment", 0,
         [](Item& item) { item.commitments[0] = bytes32(valid("m1_value_1")["commitments"][0]); }},
    };
    for (const auto& c : cases) {
        // A fresh list for each case, so one spoiled item cannot carry over and hide a case that
        // would wrongly pass.
        auto list = items();
        c.spoil(list.at(c.victim));
        EXPECT_EQ(verify_range_proofs(checks(list)), std::unexpected(kVerificationFailed))
            << c.name;
    }
}

}  // namespace
}  // namespace talyx::crypto
