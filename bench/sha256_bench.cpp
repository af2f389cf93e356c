// SHA-256 per 80-byte block header and per MiB, ours beside OpenSSL measured in the same process.

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <talyx/primitives/sha256.hpp>

// The private backend hook, so that every backend the CPU runs is measured, not only the one the
// node picks.
#include "sha256/compress.hpp"

namespace sha256 = talyx::primitives::sha256;

namespace {

// Fixed bytes, wrapping modulo 256 (index 8 gives 255, index 9 gives 30), so that the header
// benchmarks all start from the same 80 bytes and their rows can be compared.
std::array<std::uint8_t, 80> sample_header() {
    std::array<std::uint8_t, 80> header;
    for (std::size_t i = 0; i < header.size(); ++i) {
        header[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    return header;
}

// Writes the nonce little-endian into the last four bytes of a header or of its last 16 bytes.
template <std::size_t Size>
void set_nonce(std::array<std::uint8_t, Size>& bytes, std::uint32_t nonce) {
    // The shift picks the lowest byte first: 0x01020304 is stored as 04 03 02 01. Size decides the
    // place, bytes 76 to 79 of a header or 12 to 15 of its tail, which are the same header bytes
    // because the tail begins at 64.
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[Size - 4 + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
    }
}

// True means that the row is already marked as skipped and the caller must return at once, before
// it forces the backend or enters its timing loop.
bool skip_unless_supported(benchmark::State& state, sha256::Backend backend) {
    if (sha256::detail::supported(backend)) {
        return false;
    }
    state.SkipWithError("this CPU cannot run this backend");
    return true;
}

// Baseline: what a caller gets from OpenSSL's one-shot EVP call, which fetches the algorithm on
// every call.
void OpenSslEvpOneShotDoubleHash(benchmark::State& state) {
    auto header = sample_header();
    std::uint32_t nonce = 0;
    std::array<std::uint8_t, 32> inner;
    std::array<std::uint8_t, 32> outer;
    for (auto _ : state) {
        // A new nonce each time changes the input of the inner hash, and so of the outer one; the
        // counter wraps to 0 after 2^32 - 1.
        set_nonce(header, nonce++);
        EVP_Digest(header.data(), header.size(), inner.data(), nullptr, EVP_sha256(), nullptr);
        EVP_Digest(inner.data(), inner.size(), outer.data(), nullptr, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(outer);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(OpenSslEvpOneShotDoubleHash);

// Midstate baseline: EVP contexts copied after the first 64 bytes (and fresh for the outer hash).
void OpenSslEvpMidstateDoubleHash(benchmark::State& state) {
    const auto header = sample_header();
    EVP_MD_CTX* midstate = EVP_MD_CTX_new();
    EVP_MD_CTX* fresh = EVP_MD_CTX_new();
    EVP_MD_CTX* work = EVP_MD_CTX_new();
    EVP_DigestInit_ex(midstate, EVP_sha256(), nullptr);
    // SHA-256 works on 64-byte blocks, and the nonce lies beyond the first one. That block can
    // therefore be absorbed once, outside the timing, leaving 16 bytes per header.
    EVP_DigestUpdate(midstate, header.data(), 64);
    EVP_DigestInit_ex(fresh, EVP_sha256(), nullptr);
    std::array<std::uint8_t, 16> tail;
    std::copy(header.begin() + 64, header.end(), tail.begin());
    std::uint32_t nonce = 0;
    std::array<std::uint8_t, 32> inner;
    std::array<std::uint8_t, 32> outer;
    for (auto _ : state) {
        set_nonce(tail, nonce++);
        // Finalising ends a context's use until it is set up again, so the work is done in a copy,
        // and midstate and fresh stay intact for the next iteration.
        EVP_MD_CTX_copy_ex(work, midstate);
        EVP_DigestUpdate(work, tail.data(), tail.size());
        EVP_DigestFinal_ex(work, inner.data(), nullptr);
        EVP_MD_CTX_copy_ex(work, fresh);
        EVP_DigestUpdate(work, inner.data(), inner.size());
        EVP_DigestFinal_ex(work, outer.data(), nullptr);
        benchmark::DoNotOptimize(outer);
    }
    EVP_MD_CTX_free(work);
    EVP_MD_CTX_free(fresh);
    EVP_MD_CTX_free(midstate);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(OpenSslEvpMidstateDoubleHash);

// Midstate baseline on OpenSSL's low-level interface (deprecated in 3.0, still the fastest way
// into its SHA-256 code): a copied SHA256_CTX per header.
void OpenSslLowLevelMidstateDoubleHash(benchmark::State& state) {
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
    const auto header = sample_header();
    SHA256_CTX midstate;
    SHA256_Init(&midstate);
    SHA256_Update(&midstate, header.data(), 64);
    std::array<std::uint8_t, 16> tail;
    std::copy(header.begin() + 64, header.end(), tail.begin());
    std::uint32_t nonce = 0;
    std::array<std::uint8_t, 32> inner;
    std::array<std::uint8_t, 32> outer;
    for (auto _ : state) {
        set_nonce(tail, nonce++);
        // SHA256_CTX is a plain struct, so assignment copies the whole state without an allocation
        // and leaves midstate unchanged.
        SHA256_CTX work = midstate;
        SHA256_Update(&work, tail.data(), tail.size());
        SHA256_Final(inner.data(), &work);
        // SHA256_Final has used up work, which must be reset before it can take the outer hash.
        SHA256_Init(&work);
        SHA256_Update(&work, inner.data(), inner.size());
        SHA256_Final(outer.data(), &work);
        benchmark::DoNotOptimize(outer);
    }
#pragma clang diagnostic pop
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(OpenSslLowLevelMidstateDoubleHash);

void OursOneShotDoubleHash(benchmark::State& state, sha256::Backend backend) {
    if (skip_unless_supported(state, backend)) {
        return;
    }
    // Must outlive the loop, since the row's backend is meant to hold for every hash in it. It
    // comes after the support check so that a backend the CPU cannot run is not forced.
    const sha256::detail::ScopedBackendOverride use(backend);
    auto header = sample_header();
    std::uint32_t nonce = 0;
    for (auto _ : state) {
        set_nonce(header, nonce++);
        benchmark::DoNotOptimize(sha256::double_hash(header));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(OursOneShotDoubleHash, sha_extensions, sha256::Backend::sha_extensions);
BENCHMARK_CAPTURE(OursOneShotDoubleHash, avx2, sha256::Backend::avx2);
BENCHMARK_CAPTURE(OursOneShotDoubleHash, portable, sha256::Backend::portable);

void OursMidstateDoubleHash(benchmark::State& state, sha256::Backend backend) {
    if (skip_unless_supported(state, backend)) {
        return;
    }
    const sha256::detail::ScopedBackendOverride use(backend);
    // Built after the override and before the loop, so that absorbing the fixed part of the header
    // is not timed.
    const sha256::HeaderMidstate midstate(sample_header());
    std::uint32_t nonce = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(midstate.double_hash(nonce++));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(OursMidstateDoubleHash, sha_extensions, sha256::Backend::sha_extensions);
BENCHMARK_CAPTURE(OursMidstateDoubleHash, avx2, sha256::Backend::avx2);
BENCHMARK_CAPTURE(OursMidstateDoubleHash, portable, sha256::Backend::portable);

// Items are headers: each iteration hashes two.
void OursMidstateDoubleHashPair(benchmark::State& state, sha256::Backend backend) {
    if (skip_unless_supported(state, backend)) {
        return;
    }
    const sha256::detail::ScopedBackendOverride use(backend);
    const sha256::HeaderMidstate midstate(sample_header());
    std::uint32_t nonce = 0;
    for (auto _ : state) {
        // The two nonces are adjacent, hence the step of 2 below: the calls hash 0 and 1, then 2
        // and 3, with none repeated until the counter wraps.
        benchmark::DoNotOptimize(midstate.double_hash_pair(nonce, nonce + 1));
        nonce += 2;
    }
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK_CAPTURE(OursMidstateDoubleHashPair, sha_extensions, sha256::Backend::sha_extensions);
BENCHMARK_CAPTURE(OursMidstateDoubleHashPair, portable, sha256::Backend::portable);

// Items are headers: each iteration hashes one batch, the miner's path.
void OursMidstateDoubleHashBatch(benchmark::State& state, sha256::Backend backend) {
    if (skip_unless_supported(state, backend)) {
        return;
    }
    const sha256::detail::ScopedBackendOverride use(backend);
    const sha256::HeaderMidstate midstate(sample_header());
    // Read after the override, as the batch size depends on the backend: the rows registered below
    // are named for 4 and for 16 headers a call.
    const auto batch = static_cast<std::uint32_t>(midstate.batch_size());
    sha256::HeaderMidstate::Batch digests;
    // With a batch of 16 the last start is 0x7ffffff0; adding 16 gives 0x80000000, which the mask
    // turns into 0. Starting at 0 with a power-of-two batch keeps every start a multiple of the
    // batch.
    std::uint32_t nonce = 0;
    for (auto _ : state) {
        midstate.double_hash_batch(nonce, digests);
        benchmark::DoNotOptimize(digests);
        // Wraps before the last batch would pass 2^32 - 1.
        nonce = (nonce + batch) & 0x7fffffff;
    }
    state.SetItemsProcessed(batch * state.iterations());
}

// Named by their batch sizes, so that each row says how many headers one call hashes.
[[maybe_unused]] const bool batch_benchmarks_registered = [] {
    // The lambda runs while the globals are initialised, so the rows are registered before the
    // benchmarks start. A backend the CPU lacks still gets its row, which then reports a skip.
    const std::pair<const char*, sha256::Backend> rows[] = {
        {"OursMidstateDoubleHashFour/sha_extensions", sha256::Backend::sha_extensions},
        {"OursMidstateDoubleHashFour/portable", sha256::Backend::portable},
        {"OursMidstateDoubleHashSixteen/avx2", sha256::Backend::avx2},
        {"OursMidstateDoubleHashSixteen/avx512", sha256::Backend::avx512},
    };
    for (const auto& [name, backend] : rows) {
        benchmark::RegisterBenchmark(name, OursMidstateDoubleHashBatch, backend);
    }
    return true;
}();

constexpr std::size_t mebibyte = 1 << 20;

// A message of 1 MiB is 16,384 blocks plus one of padding, so the cost of fetching the algorithm
// is spread thin and the row shows the speed of the block function.
void OpenSslEvpHashMebibyte(benchmark::State& state) {
    const std::vector<std::uint8_t> data(mebibyte, 0x5a);
    std::array<std::uint8_t, 32> digest;
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mebibyte));
}
BENCHMARK(OpenSslEvpHashMebibyte);

void OursHashMebibyte(benchmark::State& state, sha256::Backend backend) {
    if (skip_unless_supported(state, backend)) {
        return;
    }
    const sha256::detail::ScopedBackendOverride use(backend);
    // The same length and fill byte as in the OpenSSL row, so both hash identical input, once and
    // not twice.
    const std::vector<std::uint8_t> data(mebibyte, 0x5a);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sha256::hash(data));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mebibyte));
}
BENCHMARK_CAPTURE(OursHashMebibyte, sha_extensions, sha256::Backend::sha_extensions);
// OpenSSL's block function; the AVX-512 backend hashes single streams the same way.
BENCHMARK_CAPTURE(OursHashMebibyte, avx2, sha256::Backend::avx2);
BENCHMARK_CAPTURE(OursHashMebibyte, portable, sha256::Backend::portable);

}  // namespace
