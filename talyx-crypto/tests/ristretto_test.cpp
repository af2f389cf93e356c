/*
 * Tests the ristretto255 point and scalar code against published vectors from ristretto255.json,
 * against libsodium on random input, and against itself where two routes must give one result.
 * Points are mostly compared through their encodings, because several internal representatives
 * stand for the same element while the encoding is unique. The fixture initialises libsodium
 * before its random helpers are used, and those helpers supply inputs that are valid from the
 * start. The multi-scalar tests feed fixed-base tables and plain points into one sum and compare
 * it with a sum built another way.
 */
#include "ristretto/ristretto.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include <talyx/runtime/hex.hpp>
#include <talyx/testing/vectors.hpp>

#include "ristretto/msm.hpp"
#include "ristretto/scalar.hpp"

namespace talyx::crypto::ristretto {
namespace {

using Bytes32 = std::array<std::uint8_t, 32>;

// The input must decode to at most 32 bytes; a shorter one would leave zeros at the end.
Bytes32 bytes32(const nlohmann::json& value) {
    const auto bytes = testing::hex_bytes(value);
    Bytes32 out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// Comparing hex strings makes a failed check print both values in the form the vectors use.
std::string hex(std::span<const std::uint8_t> bytes) {
    return runtime::to_hex(bytes);
}

// A fatal assertion cannot be used in a function that returns a value. A failed decode is
// therefore recorded, and the identity is returned so that the caller can go on without touching
// an empty optional.
Point decode_ok(const Bytes32& bytes) {
    const auto point = decode(bytes);
    EXPECT_TRUE(point.has_value()) << hex(bytes);
    return point.value_or(Point::identity());
}

class RistrettoTest : public ::testing::Test {
  protected:
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }

    // Mapping 64 random bytes to the group gives a valid encoding without retries, which decode_ok
    // relies on.
    static Bytes32 random_element() {
        std::array<std::uint8_t, 64> hash{};
        randombytes_buf(hash.data(), hash.size());
        Bytes32 out{};
        crypto_core_ristretto255_from_hash(out.data(), hash.data());
        return out;
    }

    // libsodium draws a non-zero scalar below the group order. The dereference is therefore sound,
    // and the inversion tests never meet a zero.
    static Scalar random_scalar() {
        Bytes32 bytes{};
        crypto_core_ristretto255_scalar_random(bytes.data());
        return *Scalar::from_canonical(bytes);
    }

    const nlohmann::json vectors_ = testing::load_vectors("ristretto255.json");
};

TEST_F(RistrettoTest, MultiplesOfTheBasePointMatchRfc9496) {
    // Holds k times the base point by repeated addition, so the entries must run k = 0, 1, 2 and
    // so on without gaps. Each encoding is reached in three ways: by this sum, by a one-term
    // multiplication, and by decoding and encoding again.
    Point multiple = Point::identity();
    for (const auto& entry : vectors_["rfc9496_A1_multiples_of_G"]) {
        const Bytes32 expected = bytes32(entry["encoding"]);
        const auto k = entry["k"].get<std::uint64_t>();
        EXPECT_EQ(hex(encode(multiple)), hex(expected)) << k;
        MultiScalarMul msm;
        msm.add(Scalar::from_u64(k), Point::base());
        EXPECT_EQ(hex(encode(msm.evaluate())), hex(expected)) << k;
        EXPECT_EQ(hex(encode(decode_ok(expected))), hex(expected)) << k;
        multiple = multiple + Point::base();
    }
}

TEST_F(RistrettoTest, ElementDerivationMatchesRfc9496) {
    for (const auto& entry : vectors_["rfc9496_A3_element_derivation"]) {
        const auto input = testing::hex_bytes(entry["input"]);
        // The fixed-size span below requires exactly 64 bytes, so another length has to stop the
        // test first.
        ASSERT_EQ(input.size(), 64u);
        const Point point = from_uniform_bytes(std::span<const std::uint8_t, 64>(input));
        EXPECT_EQ(hex(encode(point)), entry["output"].get<std::string>());
    }
}

TEST_F(RistrettoTest, RefusesEveryBadEncoding) {
    for (const auto& entry : vectors_["must_reject"]) {
        EXPECT_FALSE(decode(bytes32(entry["encoding"])).has_value()) << entry["id"];
    }
}

TEST_F(RistrettoTest, AgreesWithLibsodiumOnDerivationSumsAndMultiples) {
    for (int round = 0; round < 32; ++round) {
        std::array<std::uint8_t, 64> hash{};
        randombytes_buf(hash.data(), hash.size());
        Bytes32 expected{};
        crypto_core_ristretto255_from_hash(expected.data(), hash.data());
        // The same 64 bytes go through both libraries, so p and expected stand for one element.
        // The sums below can then use p on one side and the encoding on the other.
        const Point p = from_uniform_bytes(hash);
        ASSERT_EQ(hex(encode(p)), hex(expected));

        const Bytes32 other = random_element();
        const Point q = decode_ok(other);
        Bytes32 sum{};
        Bytes32 difference{};
        crypto_core_ristretto255_add(sum.data(), expected.data(), other.data());
        crypto_core_ristretto255_sub(difference.data(), expected.data(), other.data());
        EXPECT_EQ(hex(encode(p + q)), hex(sum));
        EXPECT_EQ(hex(encode(p - q)), hex(difference));
        EXPECT_EQ(hex(encode(doubled(p))), hex(encode(p + p)));

        const Scalar s = random_scalar();
        Bytes32 product{};
        // libsodium reports an error when the product is the identity. With a non-zero scalar and
        // a random element that does not happen in practice.
        ASSERT_EQ(crypto_scalarmult_ristretto255(product.data(), s.to_bytes().data(), other.data()),
                  0);
        MultiScalarMul msm;
        msm.add(s, q);
        EXPECT_EQ(hex(encode(msm.evaluate())), hex(product));
    }
}

TEST_F(RistrettoTest, DecodingAgreesWithLibsodiumOnRandomBytes) {
    int valid = 0;
    for (int round = 0; round < 2000; ++round) {
        Bytes32 bytes{};
        randombytes_buf(bytes.data(), bytes.size());
        bytes[31] &= 0x7f;  // the 1.0.18 library ignores bit 255
        // Valid encodings are even. The two masks leave 2^254 possible strings for about 2^252
        // elements, so roughly one in four is valid, or some 500 of the 2000 rounds.
        bytes[0] &= 0xfe;   // even, so that some are valid
        const bool expected = crypto_core_ristretto255_is_valid_point(bytes.data()) == 1;
        const auto point = decode(bytes);
        ASSERT_EQ(point.has_value(), expected) << hex(bytes);
        if (point) {
            ++valid;
            // An accepted string must be the one encoding of its element, so encoding the point
            // has to give the same bytes back.
            EXPECT_EQ(hex(encode(*point)), hex(bytes));
        }
    }
    // Makes sure the round trip above ran at least once, and that the two decoders did not simply
    // agree on refusing everything.
    EXPECT_GT(valid, 0);
}

TEST_F(RistrettoTest, EqualityIgnoresTheCosetRepresentative) {
    const Point p = decode_ok(random_element());
    // Adding a point of order 4 changes the representative, not the element.
    const Point torsion{kSqrtM1, kFeZero, kFeOne, kFeZero};
    const Point shifted = p + torsion;
    EXPECT_TRUE(same_element(p, shifted));
    EXPECT_EQ(hex(encode(p)), hex(encode(shifted)));
    // A comparison that accepted any two points would pass the checks above, so a different
    // element has to compare unequal.
    EXPECT_FALSE(same_element(p, p + Point::base()));
}

TEST_F(RistrettoTest, ScalarReductionMatchesVectors) {
    for (const auto& entry : vectors_["scalar_from_bytes"]) {
        EXPECT_EQ(hex(Scalar::reduce(bytes32(entry["bytes"])).to_bytes()),
                  entry["reduced"].get<std::string>())
            << entry["id"];
    }
}

TEST_F(RistrettoTest, CanonicalScalarsAreBelowTheOrderWithBit255Clear) {
    const auto order =
        testing::hex_bytes("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    struct Case {
        std::string name;
        Bytes32 bytes;
        bool canonical;
    };
    Bytes32 l{};
    std::copy(order.begin(), order.end(), l.begin());
    Bytes32 l_minus_1 = l;
    // The lowest byte of l is 0xed, so this gives 0xec and needs no borrow from the next byte.
    l_minus_1[0] -= 1;
    Bytes32 one_high_bit{};
    one_high_bit[0] = 1;
    one_high_bit[31] = 0x80;
    Bytes32 top_below_l{};
    // 0x0f in the top byte is 2^251 + 2^250 + 2^249 + 2^248, just under 2^252 and so below l.
    top_below_l[31] = 0x0f;
    const std::vector<Case> cases = {
        {"zero", Bytes32{}, true},
        {"l - 1", l_minus_1, true},
        {"l", l, false},
        {"1 with bit 255", one_high_bit, false},
        {"2^251 + ... below l", top_below_l, true},
    };
    for (const auto& c : cases) {
        const auto scalar = Scalar::from_canonical(c.bytes);
        EXPECT_EQ(scalar.has_value(), c.canonical) << c.name;
        if (scalar) {
            // An accepted value must come back unchanged: from_canonical refuses large input and
            // does not reduce it.
            EXPECT_EQ(hex(scalar->to_bytes()), hex(c.bytes)) << c.name;
        }
    }
}

TEST_F(RistrettoTest, ScalarArithmeticAgreesWithLibsodium) {
    for (int round = 0; round < 200; ++round) {
        const Scalar a = random_scalar();
        const Scalar b = random_scalar();
        const Bytes32 ab = a.to_bytes();
        const Bytes32 bb = b.to_bytes();
        Bytes32 expected{};
        crypto_core_ristretto255_scalar_mul(expected.data(), ab.data(), bb.data());
        ASSERT_EQ(hex((a * b).to_bytes()), hex(expected));
        crypto_core_ristretto255_scalar_add(expected.data(), ab.data(), bb.data());
        ASSERT_EQ(hex((a + b).to_bytes()), hex(expected));
        crypto_core_ristretto255_scalar_sub(expected.data(), ab.data(), bb.data());
        ASSERT_EQ(hex((a - b).to_bytes()), hex(expected));
        crypto_core_ristretto255_scalar_negate(expected.data(), ab.data());
        ASSERT_EQ(hex((-a).to_bytes()), hex(expected));
        // The inverse exists because random_scalar yields no zero, for which libsodium would
        // return an error.
        ASSERT_EQ(crypto_core_ristretto255_scalar_invert(expected.data(), ab.data()), 0);
        ASSERT_EQ(hex(invert(a).to_bytes()), hex(expected));

        std::array<std::uint8_t, 64> wide{};
        randombytes_buf(wide.data(), wide.size());
        // Reduces a 512-bit number, so this covers inputs far above l, unlike the products of
        // reduced scalars before it.
        crypto_core_ristretto255_scalar_reduce(expected.data(), wide.data());
        ASSERT_EQ(hex(Scalar::reduce_wide(wide).to_bytes()), hex(expected));
    }
}

TEST_F(RistrettoTest, BatchInversionInvertsEveryElement) {
    std::vector<Scalar> values;
    values.reserve(7);
    for (int i = 0; i < 7; ++i) {
        values.push_back(random_scalar());
    }
    // batch_invert overwrites its argument, so the originals are kept to multiply each inverse
    // with its own value.
    std::vector<Scalar> inverses = values;
    batch_invert(inverses);
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(values[i] * inverses[i], Scalar::one());
    }
}

TEST_F(RistrettoTest, MultiScalarMulEqualsTheSumOfProducts) {
    // Mixes fixed tables and plain points, and includes zero and l - 1 scalars.
    std::vector<Point> fixed_points;
    std::vector<Point> points;
    std::vector<Scalar> scalars;
    for (int i = 0; i < 20; ++i) {
        (i % 2 == 0 ? fixed_points : points).push_back(decode_ok(random_element()));
    }
    const auto tables = make_fixed_base_tables(fixed_points);
    MultiScalarMul msm;
    Bytes32 expected{};  // the identity
    // Builds the reference sum with libsodium alone, one product at a time, on encoded points.
    auto accumulate = [&](const Scalar& s, const Point& p) {
        Bytes32 product{};
        if (crypto_scalarmult_ristretto255(product.data(), s.to_bytes().data(), encode(p).data()) !=
            0) {
            return;  // the identity: adds nothing
        }
        crypto_core_ristretto255_add(expected.data(), expected.data(), product.data());
    };
    for (std::size_t i = 0; i < 10; ++i) {
        // The first scalar is zero and takes the early return in accumulate; the second is -1,
        // that is l - 1, the largest canonical scalar.
        const Scalar s = i == 0 ? Scalar::zero() : (i == 1 ? -Scalar::one() : random_scalar());
        msm.add(s, tables[i]);
        accumulate(s, fixed_points[i]);
        const Scalar t = random_scalar();
        msm.add(t, points[i]);
        accumulate(t, points[i]);
    }
    EXPECT_EQ(hex(encode(msm.evaluate())), hex(expected));

    msm.clear();
    // After clear, a single zero term must give the identity, whose encoding is all zeros. A term
    // left over from the sum above would show up here.
    msm.add(Scalar::zero(), points[0]);
    EXPECT_EQ(hex(encode(msm.evaluate())), hex(Bytes32{}));
}

// Enough fixed terms for the bucket method; the reference sums halves small enough for Straus.
TEST_F(RistrettoTest, ManyFixedTermsGiveTheSameSumAsFew) {
    // The full sum has 520 fixed terms and each half 260. The count must stay large enough for the
    // two sides to use different methods, or the test would compare one method with itself.
    constexpr std::size_t kTerms = 520;
    std::vector<Point> points;
    points.reserve(kTerms);
    for (std::size_t i = 0; i < kTerms; ++i) {
        points.push_back(decode_ok(random_element()));
    }
    const auto tables = make_fixed_base_tables(points);
    const Scalar edge_cases[] = {Scalar::zero(), Scalar::one(), -Scalar::one(),
                                 Scalar::from_u64(1024), Scalar::from_u64(1025)};
    MultiScalarMul all;
    MultiScalarMul first_half;
    MultiScalarMul second_half;
    for (std::size_t i = 0; i < kTerms; ++i) {
        // The first five scalars are the edge cases, so they land in the first half; the other 515
        // are random.
        const Scalar s = i < std::size(edge_cases) ? edge_cases[i] : random_scalar();
        all.add(s, tables[i]);
        (i < kTerms / 2 ? first_half : second_half).add(s, tables[i]);
    }
    const Point dynamic = decode_ok(random_element());
    const Scalar dynamic_scalar = random_scalar();
    all.add(dynamic_scalar, dynamic);
    // The plain point goes into the full sum and exactly one half, which keeps both sides equal
    // and mixes it with the fixed terms.
    second_half.add(dynamic_scalar, dynamic);
    EXPECT_EQ(hex(encode(all.evaluate())),
              hex(encode(first_half.evaluate() + second_half.evaluate())));
}

}  // namespace
}  // namespace talyx::crypto::ristretto
