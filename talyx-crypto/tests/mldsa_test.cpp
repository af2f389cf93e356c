/*
 * Tests the ML-DSA-87 core beneath the key-pair interface: key generation, signing, verification,
 * the polynomial kernels and the samplers. Recorded vectors fix exact outputs, and a schoolbook
 * product and a by-definition UseHint check the arithmetic independently. Further tests feed the
 * same input to the portable and the vector backends and compare results. The selected backend
 * outlives a single call, so tests that use select_backend finish with select_best_backend. The
 * last fixture signs one message and corrupts its hint section, telling a malformed signature from
 * one that decodes but is invalid.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/primitives/sha256.hpp>
#include <talyx/runtime/hex.hpp>
#include <talyx/testing/vectors.hpp>

#include "cpu_backends.hpp"
#include "mldsa/ml_dsa_87.hpp"
#include "mldsa/poly.hpp"
#include "mldsa/sample.hpp"

namespace talyx::crypto::mldsa {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::hex_bytes;

const nlohmann::json& vectors() {
    static const nlohmann::json loaded = testing::load_vectors("ml_dsa87.json");
    return loaded;
}

// Turns a vector into the fixed-size view the core functions take and records a failure if the
// size is not N. The view does not own the bytes, so the vector must outlive it; callers therefore
// keep it in a named variable.
template <std::size_t N>
std::span<const std::uint8_t, N> exactly(const Bytes& bytes) {
    EXPECT_EQ(bytes.size(), N);
    return std::span<const std::uint8_t, N>(bytes.data(), N);
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    return runtime::to_hex(primitives::sha256::hash(bytes));
}

// Some vectors carry a text id, others only the numeric ACVP test case number, and this gives
// either kind a name for failure messages.
std::string case_name(const nlohmann::json& test) {
    return test.contains("id") ? test["id"].get<std::string>()
                               : "tcId " + std::to_string(test["acvp_tcId"].get<int>());
}

void expect_key_generation(const nlohmann::json& cases) {
    for (const auto& test : cases) {
        const Bytes seed = hex_bytes(test["seed"]);
        std::array<std::uint8_t, kPublicKeyBytes> public_key{};
        std::array<std::uint8_t, kSecretKeyBytes> secret_key{};
        keygen_internal(exactly<kSeedBytes>(seed), public_key, secret_key);
        EXPECT_EQ(runtime::to_hex(public_key), test["public_key"].get<std::string>())
            << case_name(test);
        EXPECT_EQ(sha256_hex(public_key), test["public_key_sha256"].get<std::string>());
        // The expanded secret key is recorded only as its SHA-256, so a mismatch tells that some
        // byte differs but not which one.
        EXPECT_EQ(sha256_hex(secret_key), test["expanded_secret_key_sha256"].get<std::string>())
            << case_name(test);

        std::array<std::uint8_t, kPublicKeyBytes> public_only{};
        // derive_public_key takes a separate path that returns no secret key; it must agree with
        // full key generation for the same seed.
        derive_public_key(exactly<kSeedBytes>(seed), public_only);
        EXPECT_EQ(public_only, public_key);
    }
}

// Every vector runs on each backend of keccak_x4 that this CPU has.
class MlDsa87 : public OnEachBackend {};

INSTANTIATE_ON_EACH_BACKEND(MlDsa87);

TEST_P(MlDsa87, KeyGenExpandsTheProjectSeeds) {
    // Fixing the number of cases keeps the loop from passing on an empty or shortened vector file.
    ASSERT_EQ(vectors()["keygen"].size(), 3u);
    expect_key_generation(vectors()["keygen"]);
}

TEST_P(MlDsa87, KeyGenMatchesTheNistAcvpCases) {
    ASSERT_EQ(vectors()["acvp_keygen"].size(), 5u);
    expect_key_generation(vectors()["acvp_keygen"]);
}

TEST_P(MlDsa87, SignGivesTheExactDeterministicSignatures) {
    ASSERT_EQ(vectors()["sign"].size(), 4u);
    for (const auto& test : vectors()["sign"]) {
        // sign_deterministic takes neither a context nor randomness, so a vector fits only if its
        // context is empty and its rnd is 32 zero bytes.
        ASSERT_EQ(test["context"].get<std::string>(), "");
        ASSERT_EQ(hex_bytes(test["rnd"]), Bytes(32, 0));
        const Bytes seed = hex_bytes(test["seed"]);
        const Bytes message = hex_bytes(test["message"]);
        std::array<std::uint8_t, kSignatureBytes> signature{};
        sign_deterministic(exactly<kSeedBytes>(seed), message, signature);
        EXPECT_EQ(runtime::to_hex(signature), test["signature"].get<std::string>())
            << case_name(test);
        EXPECT_EQ(sha256_hex(signature), test["signature_sha256"].get<std::string>());

        std::array<std::uint8_t, kPublicKeyBytes> public_key{};
        derive_public_key(exactly<kSeedBytes>(seed), public_key);
        EXPECT_EQ(verify(public_key, message, signature), Verdict::valid) << case_name(test);
    }
}

TEST_P(MlDsa87, SignMatchesTheNistAcvpDeterministicCases) {
    ASSERT_EQ(vectors()["acvp_siggen_internal_deterministic"].size(), 2u);
    for (const auto& test : vectors()["acvp_siggen_internal_deterministic"]) {
        const Bytes secret_key = hex_bytes(test["secret_key"]);
        const Bytes message_prime = hex_bytes(test["message_prime"]);
        const Bytes randomness = hex_bytes(test["rnd"]);
        std::array<std::uint8_t, kSignatureBytes> signature{};
        // The internal entry point starts from the expanded secret key instead of the seed, and
        // message_prime goes in as recorded, with the message formatting already applied.
        sign_internal(exactly<kSecretKeyBytes>(secret_key), message_prime,
                      exactly<kRandomnessBytes>(randomness), signature);
        EXPECT_EQ(runtime::to_hex(signature), test["signature"].get<std::string>())
            << case_name(test);
    }
}

TEST_P(MlDsa87, VerifyAcceptsTheValidCasesAndRejectsEveryOther) {
    ASSERT_EQ(vectors()["verify"].size(), 13u);
    for (const auto& test : vectors()["verify"]) {
        const Bytes public_key = hex_bytes(test["public_key"]);
        const Bytes message = hex_bytes(test["message"]);
        const Bytes signature = hex_bytes(test["signature"]);
        const Verdict verdict = verify(exactly<kPublicKeyBytes>(public_key), message,
                                       exactly<kSignatureBytes>(signature));
        // Both Verdict::malformed and Verdict::invalid count as rejection here; the next test
        // tells them apart.
        EXPECT_EQ(verdict == Verdict::valid, test["valid"].get<bool>())
            << case_name(test) << ": " << test["note"].get<std::string>();
    }
}

TEST_P(MlDsa87, VerifyRejectsMalformedHintsAtDecoding) {
    // verify-6, -7 and -8 break the hint encoding itself: HintBitUnpack must refuse them.
    for (const std::string id : {"verify-6", "verify-7", "verify-8"}) {
        for (const auto& test : vectors()["verify"]) {
            if (test["id"] != id) {
                continue;
            }
            const Bytes public_key = hex_bytes(test["public_key"]);
            const Bytes signature = hex_bytes(test["signature"]);
            EXPECT_EQ(verify(exactly<kPublicKeyBytes>(public_key), hex_bytes(test["message"]),
                             exactly<kSignatureBytes>(signature)),
                      Verdict::malformed)
                << id;
        }
    }
}

TEST_P(MlDsa87, VerifyMatchesTheNistAcvpInternalCases) {
    ASSERT_EQ(vectors()["acvp_sigver_internal"].size(), 6u);
    for (const auto& test : vectors()["acvp_sigver_internal"]) {
        const Bytes public_key = hex_bytes(test["public_key"]);
        const Bytes message_prime = hex_bytes(test["message_prime"]);
        const Bytes signature = hex_bytes(test["signature"]);
        const Verdict verdict = verify_internal(exactly<kPublicKeyBytes>(public_key), message_prime,
                                                exactly<kSignatureBytes>(signature));
        EXPECT_EQ(verdict == Verdict::valid, test["valid"].get<bool>())
            << case_name(test) << ": " << test["reason"].get<std::string>();
    }
}

// The polynomial arithmetic: both backends give the same representatives, and the transform
// multiplies in Z_q[X]/(X^256 + 1).
Poly random_poly(std::mt19937& rng, std::int32_t bound) {
    std::uniform_int_distribution<std::int32_t> coefficient(-bound + 1, bound - 1);
    Poly a;
    for (auto& c : a.coeffs) {
        c = coefficient(rng);
    }
    return a;
}

// The C++ remainder keeps the sign of a, so q is added before the second reduction: -1 becomes q -
// 1, while 5 becomes q + 5 and then 5 again.
std::int64_t mod_q(std::int64_t a) {
    return ((a % kQ) + kQ) % kQ;
}

TEST(MlDsa87Poly, BackendsAgreeOnEveryKernel) {
    if (!cpu::supported(cpu::Backend::avx2)) {
        GTEST_SKIP() << "this CPU has no AVX2";
    }
    std::mt19937 rng(2024);
    for (int round = 0; round < 20; ++round) {
        PolyVec<kL> a;
        PolyVec<kL> b;
        for (std::size_t j = 0; j < kL; ++j) {
            a[j] = random_poly(rng, kQ);
            // The second factor may be as large as 9q. With seven products plus d * e the sum
            // stays within 72 q^2 in magnitude, below the 2^31 q that Montgomery reduction with
            // the factor 2^32 accepts.
            b[j] = random_poly(rng, 9 * kQ);
        }
        const Poly d = random_poly(rng, kQ);
        const Poly e = random_poly(rng, 9 * kQ);
        // The first index is the backend, 0 for portable and 1 for AVX2, and the second is the
        // kernel.
        std::array<std::array<Poly, 5>, 2> results;
        for (const auto backend : {cpu::Backend::portable, cpu::Backend::avx2}) {
            cpu::select_backend(backend);
            auto& out = results[backend == cpu::Backend::avx2 ? 1 : 0];
            out[0] = a[0];
            ntt(out[0]);
            out[1] = a[1];
            inverse_ntt_to_montgomery(out[1]);
            pointwise_montgomery(out[2], a[2], b[2]);
            inner_product_montgomery(out[3], a, b);
            inner_product_minus_montgomery(out[4], a, b, d, e);
        }
        cpu::select_best_backend();
        for (std::size_t k = 0; k < 5; ++k) {
            // Compares raw coefficients without reducing them modulo q, so two values that are
            // congruent but not identical count as a failure.
            EXPECT_EQ(results[0][k].coeffs, results[1][k].coeffs) << "kernel " << k;
        }
    }
}

// Coefficients in [0, q) where the rounding functions change behaviour: the ends of the range,
// each multiple of 2 gamma2 and the points gamma2 on either side of it (where the low part
// switches sign), each with its neighbours; the rest of the polynomial is random.
Poly mldsa_rounding_edges(std::mt19937& rng) {
    std::vector<std::int32_t> values = {0, 1, 2, kQ - 3, kQ - 2, kQ - 1};
    // With 2 * gamma2 = 523776 = (q - 1) / 16, k = 16 lands exactly on q - 1; the range check
    // drops its upper neighbour and all points past q - 1. Together with the six fixed values this
    // fills 103 of the 256 coefficients.
    for (std::int32_t k = 0; k <= 16; ++k) {
        for (const std::int32_t centre : {2 * kGamma2 * k, 2 * kGamma2 * k + kGamma2}) {
            for (std::int32_t delta = -1; delta <= 1; ++delta) {
                if (centre + delta >= 0 && centre + delta < kQ) {
                    values.push_back(centre + delta);
                }
            }
        }
    }
    std::uniform_int_distribution<std::int32_t> coefficient(0, kQ - 1);
    Poly a;
    for (std::size_t i = 0; i < kN; ++i) {
        a.coeffs[i] = i < values.size() ? values[i] : coefficient(rng);
    }
    return a;
}

// UseHint as FIPS 204 writes it (Decompose through the centred remainder), for a in [0, q).
std::int32_t mldsa_use_hint_by_definition(std::int32_t a, std::int32_t hint) {
    std::int32_t low = a % (2 * kGamma2);
    if (low > kGamma2) {
        low -= 2 * kGamma2;
    }
    std::int32_t high = 0;
    // The topmost interval would get high part 16, which wraps to 0. For a = q - 1, low is 0 and a
    // - low is q - 1, so low becomes -1 and high 0, and a set hint then gives 15.
    if (a - low == kQ - 1) {
        low -= 1;
    } else {
        high = (a - low) / (2 * kGamma2);
    }
    if (hint == 1 && low > 0) {
        return (high + 1) % 16;
    }
    if (hint == 1) {
        // Adding 15 is subtracting 1 modulo 16 without going negative, so a high part of 0 becomes
        // 15. A low part of exactly 0 also takes this branch.
        return (high + 15) % 16;
    }
    return high;
}

TEST(MlDsa87Poly, BackendsAgreeOnTheRoundingFunctionsAndNormChecks) {
    if (!cpu::supported(cpu::Backend::avx2)) {
        GTEST_SKIP() << "this CPU has no AVX2";
    }
    std::mt19937 rng(4242);
    std::uniform_int_distribution<std::int32_t> wide(-(1 << 30), (1 << 30));
    std::uniform_int_distribution<std::int32_t> bit(0, 1);
    std::uniform_int_distribution<std::int32_t> high_part(0, 15);
    for (int round = 0; round < 20; ++round) {
        const Poly a = mldsa_rounding_edges(rng);
        Poly wide_values;
        Poly hints;
        Poly lows;
        Poly highs;
        for (std::size_t i = 0; i < kN; ++i) {
            wide_values.coeffs[i] = wide(rng);
            hints.coeffs[i] = bit(rng);
            // Low parts around -gamma2 and gamma2, where the hint bit flips.
            lows.coeffs[i] =
                static_cast<std::int32_t>(i % 7) - 3 + (i % 2 == 0 ? kGamma2 : -kGamma2);
            // The high part is 0 at every third index and random elsewhere. Both cases meet a low
            // part of exactly -gamma2: i = 3 has high part 0, i = 17 a random one.
            highs.coeffs[i] = high_part(rng) * static_cast<std::int32_t>(i % 3 != 0);
        }
        std::array<std::array<Poly, 8>, 2> results;
        std::array<std::array<std::uint32_t, 4>, 2> counts;
        // The shared inputs are drawn before this loop so that both backends see the same values;
        // a draw inside it advances the generator and differs between them.
        for (const auto backend : {cpu::Backend::portable, cpu::Backend::avx2}) {
            cpu::select_backend(backend);
            const std::size_t at = backend == cpu::Backend::avx2 ? 1 : 0;
            auto& out = results[at];
            out[0] = wide_values;
            reduce(out[0]);
            out[1] = random_poly(rng, kQ);
            add_q_if_negative(out[1]);
            power2round(out[2], out[3], a);
            decompose(out[4], out[5], a);
            counts[at][0] = make_hint(out[6], lows, highs);
            use_hint(out[7], a, hints);
            // The norm check on both sides of the largest magnitude of a centred polynomial.
            Poly centred = a;
            std::int32_t largest = 0;
            for (auto& c : centred.coeffs) {
                // Shifts [0, q) to be centred on zero. As a contains both 0 and q - 1, the largest
                // magnitude is (q - 1) / 2 = 4190208.
                c -= (kQ - 1) / 2;
                largest = std::max(largest, c < 0 ? -c : c);
            }
            // The bound counts as exceeded when a magnitude equals it: a bound of largest must
            // report 1 and largest + 1 must report 0, as checked below. The third check reads
            // out[5], so decompose has to run first.
            counts[at][1] = exceeds_norm(centred, largest);
            counts[at][2] = exceeds_norm(centred, largest + 1);
            counts[at][3] = exceeds_norm(out[5], kGamma2 - kBeta);
        }
        cpu::select_best_backend();
        // The second backend drew its own random input for add_q_if_negative: compare that one
        // through its residues only.
        for (std::size_t i = 0; i < kN; ++i) {
            EXPECT_GE(results[1][1].coeffs[i], 0);
            EXPECT_LT(results[1][1].coeffs[i], kQ);
        }
        for (const std::size_t k : {0u, 2u, 3u, 4u, 5u, 6u, 7u}) {
            EXPECT_EQ(results[0][k].coeffs, results[1][k].coeffs) << "kernel " << k;
        }
        EXPECT_EQ(counts[0], counts[1]);
        EXPECT_EQ(counts[0][1], 1u);
        EXPECT_EQ(counts[0][2], 0u);
    }
}

class MlDsa87Poly : public OnEachBackend {};

INSTANTIATE_ON_EACH_BACKEND(MlDsa87Poly);

// Computes the expected product by the schoolbook method, using X^256 = -1: the term for i = 200
// and j = 100 has degree 300, so it is subtracted from coefficient 44.
TEST_P(MlDsa87Poly, TransformMultipliesNegacyclically) {
    std::mt19937 rng(7);
    const Poly a = random_poly(rng, kQ);
    const Poly b = random_poly(rng, kQ);
    std::array<std::int64_t, kN> expected{};
    for (std::size_t i = 0; i < kN; ++i) {
        for (std::size_t j = 0; j < kN; ++j) {
            const std::int64_t product = mod_q(std::int64_t{a.coeffs[i]} * b.coeffs[j]);
            if (i + j < kN) {
                expected[i + j] = mod_q(expected[i + j] + product);
            } else {
                expected[i + j - kN] = mod_q(expected[i + j - kN] - product);
            }
        }
    }
    Poly a_hat = a;
    Poly b_hat = b;
    ntt(a_hat);
    ntt(b_hat);
    Poly c;
    // The pointwise product brings in a factor of 2^-32 and the inverse transform a factor of
    // 2^32. They cancel, so the result is compared with the plain product without any correction.
    pointwise_montgomery(c, a_hat, b_hat);
    inverse_ntt_to_montgomery(c);
    for (std::size_t i = 0; i < kN; ++i) {
        EXPECT_EQ(mod_q(c.coeffs[i]), expected[i]) << i;
    }
}

TEST_P(MlDsa87Poly, InverseUndoesTheTransformUpToTheMontgomeryFactor) {
    std::mt19937 rng(11);
    const Poly a = random_poly(rng, kQ);
    Poly round_trip = a;
    ntt(round_trip);
    // Brings the coefficients that grew in the forward transform back to small representatives
    // before the inverse. The residues stay the same, and the check below looks only at residues.
    reduce(round_trip);
    inverse_ntt_to_montgomery(round_trip);
    // No pointwise product takes part here, so the factor of the inverse transform remains: 2^32
    // mod q = 4193792.
    const std::int64_t montgomery = (std::int64_t{1} << 32) % kQ;
    for (std::size_t i = 0; i < kN; ++i) {
        EXPECT_EQ(mod_q(round_trip.coeffs[i]), mod_q(a.coeffs[i] * montgomery)) << i;
    }
}

TEST_P(MlDsa87Poly, UseHintFollowsItsDefinition) {
    Poly a;
    Poly out;
    for (const std::int32_t hint : {0, 1}) {
        const Poly hints = [&] {
            Poly h;
            h.coeffs.fill(hint);
            return h;
        }();
        // Walks through [0, q) in steps of 1021, 256 values per polynomial. The 33rd and last
        // polynomial starts at 8364032, and from its index 17 on the values would pass the end, so
        // they are held at q - 1.
        for (std::int32_t first = 0; first < kQ; first += 1021 * static_cast<std::int32_t>(kN)) {
            for (std::size_t i = 0; i < kN; ++i) {
                a.coeffs[i] =
                    std::min<std::int32_t>(first + 1021 * static_cast<std::int32_t>(i), kQ - 1);
            }
            use_hint(out, a, hints);
            for (std::size_t i = 0; i < kN; ++i) {
                ASSERT_EQ(out.coeffs[i], mldsa_use_hint_by_definition(a.coeffs[i], hint))
                    << "a = " << a.coeffs[i] << ", hint " << hint;
            }
        }
        // The generator is created anew for each hint value, so both hint values are tested on the
        // same polynomial.
        std::mt19937 rng(99);
        a = mldsa_rounding_edges(rng);
        use_hint(out, a, hints);
        for (std::size_t i = 0; i < kN; ++i) {
            EXPECT_EQ(out.coeffs[i], mldsa_use_hint_by_definition(a.coeffs[i], hint))
                << "a = " << a.coeffs[i] << ", hint " << hint;
        }
    }
}

// The samplers of each vector backend against the portable one from random seeds, including
// mask counters that wrap past 2^16 - 1 within one call.
TEST(MlDsa87Backends, SamplersGiveTheSamePolynomials) {
    if (!cpu::supported(cpu::Backend::avx2)) {
        GTEST_SKIP() << "this CPU has no AVX2";
    }
    struct Sampled {
        Matrix a_hat;
        PolyVec<kL> s1;
        PolyVec<kK> s2;
        PolyVec<kL> y;
    };
    std::mt19937 rng(31);
    std::uniform_int_distribution<int> byte(0, 255);
    // Each Sampled holds 56 + 7 + 8 + 7 = 78 polynomials of 256 coefficients, roughly 78 KiB, so
    // the pair is kept on the heap rather than the stack.
    const auto sampled = std::make_unique<std::array<Sampled, 2>>();
    // With seven mask polynomials per call, 65529 uses the counters 65529 to 65535 and just fits,
    // while 65535 wraps after the first one and goes on with 0 to 5.
    for (const std::uint16_t kappa : std::array<std::uint16_t, 5>{0, 7, 1234, 65529, 65535}) {
        std::array<std::uint8_t, kRhoBytes> rho;
        std::array<std::uint8_t, kRhoPrimeBytes> rho_prime;
        for (auto& b : rho) {
            b = static_cast<std::uint8_t>(byte(rng));
        }
        for (auto& b : rho_prime) {
            b = static_cast<std::uint8_t>(byte(rng));
        }
        const auto sample_on = [&](cpu::Backend backend, Sampled& out) {
            cpu::select_backend(backend);
            expand_a(out.a_hat, rho);
            expand_s(out.s1, out.s2, rho_prime);
            expand_mask(out.y, rho_prime, kappa);
        };
        // The portable result is computed once per kappa and kept as the reference; each supported
        // vector backend then overwrites the second slot in turn.
        auto& [portable, vectorised] = *sampled;
        sample_on(cpu::Backend::portable, portable);
        for (const auto backend : kVectorBackends) {
            if (!cpu::supported(backend)) {
                continue;
            }
            SCOPED_TRACE(cpu::backend_name(backend));
            sample_on(backend, vectorised);
            for (std::size_t i = 0; i < kK; ++i) {
                for (std::size_t j = 0; j < kL; ++j) {
                    EXPECT_EQ(portable.a_hat[i][j].coeffs, vectorised.a_hat[i][j].coeffs) << i << j;
                }
                EXPECT_EQ(portable.s2[i].coeffs, vectorised.s2[i].coeffs) << i;
            }
            for (std::size_t j = 0; j < kL; ++j) {
                EXPECT_EQ(portable.s1[j].coeffs, vectorised.s1[j].coeffs) << j;
                EXPECT_EQ(portable.y[j].coeffs, vectorised.y[j].coeffs)
                    << "kappa " << kappa << ", " << j;
                // Equality alone would miss a range error common to both backends, so the mask
                // coefficients are also checked against the half-open range (-gamma1, gamma1].
                for (const std::int32_t c : vectorised.y[j].coeffs) {
                    ASSERT_GT(c, -kGamma1);
                    ASSERT_LE(c, kGamma1);
                }
            }
        }
        cpu::select_best_backend();
    }
}

// Keys, signatures and verdicts of each vector backend and the portable one on random seeds,
// messages and signing randomness: byte for byte the same.
TEST(MlDsa87Backends, GiveIdenticalBytesOnRandomKeysAndMessages) {
    if (!cpu::supported(cpu::Backend::avx2)) {
        GTEST_SKIP() << "this CPU has no AVX2";
    }
    struct Output {
        std::array<std::uint8_t, kPublicKeyBytes> public_key{};
        std::array<std::uint8_t, kSecretKeyBytes> secret_key{};
        std::array<std::uint8_t, kSignatureBytes> signature{};
        // The initial verdicts are the opposite of what the test expects, so a result that was not
        // written cannot pass as a correct one.
        Verdict verdict = Verdict::malformed;
        Verdict tampered = Verdict::valid;
    };
    std::mt19937_64 rng(1000);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> length(0, 200);
    const auto output = std::make_unique<std::array<Output, 2>>();
    for (int round = 0; round < 1000; ++round) {
        std::array<std::uint8_t, kSeedBytes> seed;
        std::array<std::uint8_t, kRandomnessBytes> randomness;
        // The length is drawn first and may be 0, so empty messages occur too; the loop below then
        // simply has nothing to fill for that span.
        Bytes message(length(rng));
        for (const std::span<std::uint8_t> bytes :
             {std::span<std::uint8_t>(seed), std::span<std::uint8_t>(randomness),
              std::span<std::uint8_t>(message)}) {
            for (auto& b : bytes) {
                b = static_cast<std::uint8_t>(byte(rng));
            }
        }
        // The order matters: signing uses the secret key just generated, and verification uses the
        // public key and signature made on the same backend.
        const auto run_on = [&](cpu::Backend backend, Output& out) {
            cpu::select_backend(backend);
            keygen_internal(seed, out.public_key, out.secret_key);
            sign_internal(out.secret_key, message, randomness, out.signature);
            out.verdict = verify_internal(out.public_key, message, out.signature);
            auto tampered = out.signature;
            // Rounds 0 to 999 each flip the lowest bit of the byte with the same index, so the
            // damage stays within the first 1000 signature bytes. The modulo would matter only
            // with more than 4627 rounds.
            tampered[round % kSignatureBytes] ^= 0x01;
            out.tampered = verify_internal(out.public_key, message, tampered);
        };
        auto& [portable, vectorised] = *output;
        run_on(cpu::Backend::portable, portable);
        ASSERT_EQ(portable.verdict, Verdict::valid) << "round " << round;
        ASSERT_NE(portable.tampered, Verdict::valid) << "round " << round;
        for (const auto backend : kVectorBackends) {
            if (!cpu::supported(backend)) {
                continue;
            }
            SCOPED_TRACE(cpu::backend_name(backend));
            run_on(backend, vectorised);
            ASSERT_EQ(portable.public_key, vectorised.public_key) << "round " << round;
            ASSERT_EQ(portable.secret_key, vectorised.secret_key) << "round " << round;
            ASSERT_EQ(portable.signature, vectorised.signature) << "round " << round;
            ASSERT_EQ(vectorised.verdict, Verdict::valid) << "round " << round;
            // The tampered verdicts must agree exactly, so a backend that reports malformed where
            // the portable one reports invalid fails, although both refuse the signature.
            ASSERT_EQ(portable.tampered, vectorised.tampered) << "round " << round;
        }
        cpu::select_best_backend();
    }
}

// A signature of our own, then every way of corrupting its hint part.
class MlDsa87HintEncoding : public ::testing::Test {
  protected:
    // Runs before each test of the fixture. The seed is 7 followed by zeros, and the verdict check
    // makes sure that later refusals come from the corruption and not from a bad starting
    // signature.
    void SetUp() override {
        const std::array<std::uint8_t, kSeedBytes> seed{7};
        derive_public_key(seed, public_key_);
        sign_deterministic(seed, message_, signature_);
        ASSERT_EQ(verify(public_key_, message_, signature_), Verdict::valid);
    }

    // The hint section fills the last 83 bytes, from offset 4544: 75 index slots, then one running
    // count per polynomial. The count of polynomial i is at kHintStart + kOmega + i, the last of
    // them in the final byte.
    static constexpr std::size_t kHintStart = kSignatureBytes - kOmega - kK;

    // The signature is taken by value, and tests alter copies, so signature_ stays valid for the
    // next corruption.
    Verdict verify_with(std::array<std::uint8_t, kSignatureBytes> signature) const {
        return verify(public_key_, message_, signature);
    }

    std::array<std::uint8_t, kPublicKeyBytes> public_key_{};
    std::array<std::uint8_t, kSignatureBytes> signature_{};
    Bytes message_ = Bytes(32, 0xab);
};

TEST_F(MlDsa87HintEncoding, EveryMalformedCountIsRefused) {
    for (std::size_t i = 0; i < kK; ++i) {
        auto bad = signature_;
        bad[kHintStart + kOmega + i] = kOmega + 1;  // beyond omega
        EXPECT_EQ(verify_with(bad), Verdict::malformed) << i;
    }
    for (std::size_t i = 1; i < kK; ++i) {
        auto bad = signature_;
        const std::uint8_t previous = bad[kHintStart + kOmega + i - 1];
        // Counts are running totals and may not fall. A previous count of 0 has nothing below it,
        // and 0 - 1 would wrap to 255 and test the upper limit instead.
        if (previous > 0) {
            bad[kHintStart + kOmega + i] = previous - 1;  // decreasing
            EXPECT_EQ(verify_with(bad), Verdict::malformed) << i;
        }
    }
}

TEST_F(MlDsa87HintEncoding, IndicesMustStrictlyIncreaseWithinAPolynomial) {
    const std::size_t total = signature_[kSignatureBytes - 1];
    ASSERT_GE(total, 2u);
    std::size_t first = 0;
    for (std::size_t i = 0; i < kK; ++i) {
        // The count is the end of this polynomial's slots and the previous count is their start:
        // with counts 3 and 5, the second polynomial owns slots 3 and 4. The counts do not fall in
        // a valid signature, so end - first does not underflow.
        const std::size_t end = signature_[kHintStart + kOmega + i];
        if (end - first >= 2) {
            auto repeated = signature_;
            // First an equal pair, then a falling one: both must be refused, so that a set of hint
            // positions has just one accepted encoding. One polynomial with two entries is enough,
            // hence the return.
            repeated[kHintStart + first + 1] = repeated[kHintStart + first];
            EXPECT_EQ(verify_with(repeated), Verdict::malformed);
            auto swapped = signature_;
            std::swap(swapped[kHintStart + first], swapped[kHintStart + first + 1]);
            EXPECT_EQ(verify_with(swapped), Verdict::malformed);
            return;
        }
        first = end;
    }
    // Two or more hints in total do not guarantee two in the same polynomial, as they may be
    // spread one to each.
    GTEST_SKIP() << "no polynomial with two hints in this signature";
}

TEST_F(MlDsa87HintEncoding, UnusedSlotsMustBeZero) {
    const std::size_t used = signature_[kSignatureBytes - 1];
    // If all 75 slots were in use the loop below would check nothing, so the fixture's signature
    // must leave at least one free.
    ASSERT_LT(used, kOmega);
    for (std::size_t slot = used; slot < kOmega; ++slot) {
        auto bad = signature_;
        bad[kHintStart + slot] = 1;
        EXPECT_EQ(verify_with(bad), Verdict::malformed) << slot;
    }
}

TEST_F(MlDsa87HintEncoding, NoCorruptionOfTheSignatureVerifies) {
    for (std::size_t byte = 0; byte < kSignatureBytes; byte += 97) {
        auto bad = signature_;
        bad[byte] ^= 0x10;
        // Steps of 97 reach 48 bytes, the last at offset 4559 inside the hint slots. Damage there
        // may stop the decoding while other damage is found later, so the test only demands that
        // the verdict is not valid.
        EXPECT_NE(verify_with(bad), Verdict::valid) << byte;
    }
    auto other_message = message_;
    other_message[0] ^= 1;
    // The signature itself is untouched and decodes properly, so the verdict must be invalid and
    // not malformed.
    EXPECT_EQ(verify(public_key_, other_message, signature_), Verdict::invalid);
}

}  // namespace
}  // namespace talyx::crypto::mldsa
