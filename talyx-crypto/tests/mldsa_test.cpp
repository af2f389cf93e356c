#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/primitives/sha256.hpp>
#include <talyx/runtime/hex.hpp>
#include <talyx/testing/vectors.hpp>

#include "cpu_backends.hpp"
#include "mldsa/ml_dsa_87.hpp"
#include "mldsa/poly.hpp"

namespace talyx::crypto::mldsa {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::hex_bytes;

const nlohmann::json& vectors() {
    static const nlohmann::json loaded = testing::load_vectors("ml_dsa87.json");
    return loaded;
}

template <std::size_t N>
std::span<const std::uint8_t, N> exactly(const Bytes& bytes) {
    EXPECT_EQ(bytes.size(), N);
    return std::span<const std::uint8_t, N>(bytes.data(), N);
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    return runtime::to_hex(primitives::sha256::hash(bytes));
}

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
        EXPECT_EQ(sha256_hex(secret_key), test["expanded_secret_key_sha256"].get<std::string>())
            << case_name(test);

        std::array<std::uint8_t, kPublicKeyBytes> public_only{};
        derive_public_key(exactly<kSeedBytes>(seed), public_only);
        EXPECT_EQ(public_only, public_key);
    }
}

// Every vector runs on each backend of keccak_x4 that this CPU has.
class MlDsa87 : public OnEachBackend {};

INSTANTIATE_ON_EACH_BACKEND(MlDsa87);

TEST_P(MlDsa87, KeyGenExpandsTheProjectSeeds) {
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

std::int64_t mod_q(std::int64_t a) {
    return ((a % kQ) + kQ) % kQ;
}

TEST(MlDsa87Poly, BackendsAgreeOnEveryKernel) {
    if (!cpu::avx2_supported()) {
        GTEST_SKIP() << "this CPU has no AVX2";
    }
    std::mt19937 rng(2024);
    for (int round = 0; round < 20; ++round) {
        PolyVec<kL> a;
        PolyVec<kL> b;
        for (std::size_t j = 0; j < kL; ++j) {
            a[j] = random_poly(rng, kQ);
            b[j] = random_poly(rng, 9 * kQ);
        }
        const Poly d = random_poly(rng, kQ);
        const Poly e = random_poly(rng, 9 * kQ);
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
        cpu::select_backend(cpu::Backend::avx2);
        for (std::size_t k = 0; k < 5; ++k) {
            EXPECT_EQ(results[0][k].coeffs, results[1][k].coeffs) << "kernel " << k;
        }
    }
}

class MlDsa87Poly : public OnEachBackend {};

INSTANTIATE_ON_EACH_BACKEND(MlDsa87Poly);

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
    reduce(round_trip);
    inverse_ntt_to_montgomery(round_trip);
    const std::int64_t montgomery = (std::int64_t{1} << 32) % kQ;
    for (std::size_t i = 0; i < kN; ++i) {
        EXPECT_EQ(mod_q(round_trip.coeffs[i]), mod_q(a.coeffs[i] * montgomery)) << i;
    }
}

// A signature of our own, then every way of corrupting its hint part.
class MlDsa87HintEncoding : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::array<std::uint8_t, kSeedBytes> seed{7};
        derive_public_key(seed, public_key_);
        sign_deterministic(seed, message_, signature_);
        ASSERT_EQ(verify(public_key_, message_, signature_), Verdict::valid);
    }

    static constexpr std::size_t kHintStart = kSignatureBytes - kOmega - kK;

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
        const std::size_t end = signature_[kHintStart + kOmega + i];
        if (end - first >= 2) {
            auto repeated = signature_;
            repeated[kHintStart + first + 1] = repeated[kHintStart + first];
            EXPECT_EQ(verify_with(repeated), Verdict::malformed);
            auto swapped = signature_;
            std::swap(swapped[kHintStart + first], swapped[kHintStart + first + 1]);
            EXPECT_EQ(verify_with(swapped), Verdict::malformed);
            return;
        }
        first = end;
    }
    GTEST_SKIP() << "no polynomial with two hints in this signature";
}

TEST_F(MlDsa87HintEncoding, UnusedSlotsMustBeZero) {
    const std::size_t used = signature_[kSignatureBytes - 1];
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
        EXPECT_NE(verify_with(bad), Verdict::valid) << byte;
    }
    auto other_message = message_;
    other_message[0] ^= 1;
    EXPECT_EQ(verify(public_key_, other_message, signature_), Verdict::invalid);
}

}  // namespace
}  // namespace talyx::crypto::mldsa
