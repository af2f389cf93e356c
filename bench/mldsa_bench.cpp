// ML-DSA-87 key generation, signing and verification per operation, beside two Keccak
// baselines measured in the same process: OpenSSL's SHAKE256 (assembly Keccak) and ours over the
// same 4 KiB. ML-DSA's cost is mostly Keccak and the NTT, so the ratio to OpenSSL's SHAKE256
// carries across machines.
//
// Signing takes a different message every iteration: the number of rejected attempts (3.85 on
// average for ML-DSA-87) varies from message to message, so the median and the mean differ; both
// are reported (the counters median_us and mean_us), as are the per-operation figures of the
// public API (KeyPair::sign expands the key from its seed on every call).

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <talyx/crypto/keccak.hpp>
#include <talyx/crypto/key_pair.hpp>
#include <talyx/crypto/signature.hpp>

#include "cpu/backend.hpp"
#include "keccak/keccak_x4.hpp"
#include "mldsa/ml_dsa_87.hpp"
#include "mldsa/poly.hpp"
#include "mldsa/sample.hpp"

namespace {

namespace mldsa = talyx::crypto::mldsa;
namespace keccak_x4 = talyx::crypto::keccak_x4;
namespace cpu = talyx::crypto::cpu;
using Clock = std::chrono::steady_clock;

std::array<std::uint8_t, 32> seed_for(std::uint64_t n) {
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < 8; ++i) {
        seed[i] = static_cast<std::uint8_t>(n >> (8 * i));
    }
    seed[31] = 0x5a;
    return seed;
}

std::vector<std::uint8_t> data(std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    return bytes;
}

// Runs `operation(i)` once per iteration, timing each call, and reports the median and mean.
template <typename Operation>
void timed(benchmark::State& state, Operation operation) {
    std::vector<double> micros;
    std::uint64_t i = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        operation(i++);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    double sum = 0;
    for (const double value : micros) {
        sum += value;
    }
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["mean_us"] = sum / static_cast<double>(micros.size());
}

// Argument 0 runs the portable backend (Keccak and polynomial arithmetic), 1 the AVX2 one, 2 the
// AVX2 one with the AVX-512 four- and eight-way Keccak (each skipped where the CPU lacks it).
void use_backend(benchmark::State& state) {
    const auto backend = static_cast<cpu::Backend>(state.range(0));
    if (!cpu::select_backend(backend)) {
        state.SkipWithError("this CPU lacks the backend's instructions");
    }
}

void BM_Baseline_OpenSslShake256_4KiB(benchmark::State& state) {
    const auto input = data(4096);
    std::array<std::uint8_t, 32> out{};
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHAKE256", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, input.data(), input.size());
        EVP_DigestFinalXOF(ctx, out.data(), out.size());
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Baseline_OpenSslShake256_4KiB);

void BM_Shake256_4KiB(benchmark::State& state) {
    use_backend(state);
    const auto input = data(4096);
    std::array<std::uint8_t, 32> out{};
    for (auto _ : state) {
        talyx::crypto::Shake256 xof;
        xof.absorb(input);
        xof.squeeze(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Shake256_4KiB)->ArgName("backend")->Arg(0)->Arg(1);

// The one-way permutation: baseline instructions on the portable backend, BMI on the others.
void BM_KeccakF1600(benchmark::State& state) {
    use_backend(state);
    talyx::crypto::KeccakState lanes{};
    for (auto _ : state) {
        talyx::crypto::keccak_f1600(lanes);
        benchmark::DoNotOptimize(lanes);
    }
}
BENCHMARK(BM_KeccakF1600)->ArgName("backend")->Arg(0)->Arg(1);

// Four permutations at once, for comparison with four calls of the one above.
void BM_KeccakF1600x4(benchmark::State& state) {
    use_backend(state);
    std::array<talyx::crypto::KeccakState, 4> states{};
    for (auto _ : state) {
        keccak_x4::permute(states, 4);
        benchmark::DoNotOptimize(states);
    }
}
BENCHMARK(BM_KeccakF1600x4)->ArgName("backend")->Arg(0)->Arg(1)->Arg(2);

// Eight at once, where the AVX-512 backend fills its 512-bit registers.
void BM_KeccakF1600x8(benchmark::State& state) {
    use_backend(state);
    std::array<talyx::crypto::KeccakState, 8> states{};
    for (auto _ : state) {
        keccak_x4::permute(states, 8);
        benchmark::DoNotOptimize(states);
    }
}
BENCHMARK(BM_KeccakF1600x8)->ArgName("backend")->Arg(0)->Arg(1)->Arg(2);

// The building blocks: one forward and one inverse NTT, and the whole matrix A-hat (56
// SHAKE128 streams of five blocks).
void BM_Ntt(benchmark::State& state) {
    use_backend(state);
    mldsa::Poly poly{};
    for (std::size_t i = 0; i < mldsa::kN; ++i) {
        poly.coeffs[i] = static_cast<std::int32_t>(i * 7919 % 8380417) - 4190208;
    }
    for (auto _ : state) {
        mldsa::ntt(poly);
        mldsa::reduce(poly);
        benchmark::DoNotOptimize(poly);
    }
}
BENCHMARK(BM_Ntt)->ArgName("backend")->Arg(0)->Arg(1);

void BM_InverseNtt(benchmark::State& state) {
    use_backend(state);
    mldsa::Poly poly{};
    for (std::size_t i = 0; i < mldsa::kN; ++i) {
        poly.coeffs[i] = static_cast<std::int32_t>(i * 7919 % 8380417) - 4190208;
    }
    for (auto _ : state) {
        mldsa::inverse_ntt_to_montgomery(poly);
        benchmark::DoNotOptimize(poly);
    }
}
BENCHMARK(BM_InverseNtt)->ArgName("backend")->Arg(0)->Arg(1);

void BM_ExpandA(benchmark::State& state) {
    use_backend(state);
    const std::array<std::uint8_t, mldsa::kRhoBytes> rho{1, 2, 3};
    auto matrix = std::make_unique<mldsa::Matrix>();
    for (auto _ : state) {
        mldsa::expand_a(*matrix, rho);
        benchmark::DoNotOptimize(*matrix);
    }
}
BENCHMARK(BM_ExpandA)->Unit(benchmark::kMicrosecond)->ArgName("backend")->Arg(0)->Arg(1)->Arg(2);

// KeyGen_internal: public key and encoded secret key (what the reference's keypair measures).
void BM_MlDsa87_KeyGen(benchmark::State& state) {
    use_backend(state);
    std::array<std::uint8_t, mldsa::kPublicKeyBytes> public_key{};
    std::array<std::uint8_t, mldsa::kSecretKeyBytes> secret_key{};
    timed(state, [&](std::uint64_t i) {
        mldsa::keygen_internal(seed_for(i), public_key, secret_key);
        benchmark::DoNotOptimize(public_key);
    });
}
BENCHMARK(BM_MlDsa87_KeyGen)
    ->Unit(benchmark::kMicrosecond)
    ->ArgName("backend")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2);

// Sign_internal from the encoded secret key, deterministic (the reference's signature call).
void BM_MlDsa87_Sign(benchmark::State& state) {
    use_backend(state);
    std::array<std::uint8_t, mldsa::kPublicKeyBytes> public_key{};
    std::array<std::uint8_t, mldsa::kSecretKeyBytes> secret_key{};
    mldsa::keygen_internal(seed_for(1), public_key, secret_key);
    const std::array<std::uint8_t, mldsa::kRandomnessBytes> zeros{};
    std::array<std::uint8_t, mldsa::kSignatureBytes> signature{};
    auto message = data(32);
    timed(state, [&](std::uint64_t i) {
        std::copy_n(seed_for(i).begin(), 8, message.begin());
        mldsa::sign_internal(secret_key, message, zeros, signature);
        benchmark::DoNotOptimize(signature);
    });
}
BENCHMARK(BM_MlDsa87_Sign)
    ->Unit(benchmark::kMicrosecond)
    ->ArgName("backend")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(2000);

// Verification of a valid signature over a 32-byte signing hash, through the public API.
void BM_MlDsa87_Verify(benchmark::State& state) {
    use_backend(state);
    const auto key_pair = talyx::crypto::KeyPair::from_seed(seed_for(1)).value();
    const auto message = data(32);
    const auto signature = key_pair.sign(message).value();
    timed(state, [&](std::uint64_t) {
        const auto result =
            talyx::crypto::verify_signature(message, signature.bytes, key_pair.public_key().bytes);
        benchmark::DoNotOptimize(result);
    });
}
BENCHMARK(BM_MlDsa87_Verify)
    ->Unit(benchmark::kMicrosecond)
    ->ArgName("backend")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2);

// The public API: KeyPair::from_secret_bytes expands the public key only.
void BM_KeyPair_FromSecret(benchmark::State& state) {
    use_backend(state);
    timed(state, [&](std::uint64_t i) {
        const auto seed = seed_for(i);
        auto key_pair = talyx::crypto::KeyPair::from_secret_bytes(seed);
        benchmark::DoNotOptimize(key_pair);
    });
}
BENCHMARK(BM_KeyPair_FromSecret)
    ->Unit(benchmark::kMicrosecond)
    ->ArgName("backend")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2);

// The public API: KeyPair::sign re-expands the signing key from the 32-byte seed every call.
void BM_KeyPair_Sign(benchmark::State& state) {
    use_backend(state);
    const auto key_pair = talyx::crypto::KeyPair::from_seed(seed_for(1)).value();
    auto message = data(32);
    timed(state, [&](std::uint64_t i) {
        std::copy_n(seed_for(i).begin(), 8, message.begin());
        auto signature = key_pair.sign(message);
        benchmark::DoNotOptimize(signature);
    });
}
BENCHMARK(BM_KeyPair_Sign)
    ->Unit(benchmark::kMicrosecond)
    ->ArgName("backend")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(2000);

}  // namespace
