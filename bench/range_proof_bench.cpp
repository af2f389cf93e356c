// Range-proof verification for 1, 2, 4, 8 and 16 aggregated values and a batch of 16
// single-value proofs, beside libsodium's Ristretto255 scalar multiplication measured in the same
// process.

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <talyx/crypto/range_proof.hpp>
#include <talyx/runtime/hex.hpp>

namespace {

using talyx::crypto::RangeProofCheck;
using talyx::crypto::TalyxRangeProof;
using talyx::crypto::confidential::Commitment;

// Measures how verification cost grows with the number of aggregated values, and what checking
// many proofs in one call costs. Real proofs are cut out of a JSON test file by plain text search,
// with no JSON parser, so the code depends on that file's exact spacing and key order. Benchmarks
// that use these proofs verify them once before timing and skip on failure. The 16-value case
// builds its own proof bytes instead. Rates count values, not proofs, which makes the different
// sizes comparable.
struct Vector {
    std::vector<std::uint8_t> proof;
    std::vector<Commitment> commitments;
};

const std::string& vector_file() {
    static const std::string text = [] {
        // The build passes absolute source paths, so the vectors sit beside this file's tree.
        const std::string path = (std::filesystem::path(__FILE__).parent_path() /
                                  "../talyx-crypto/tests/data/rangeproof.json")
                                     .string();
        std::ifstream in(path);
        if (!in) {
            throw std::runtime_error("cannot open " + path);
        }
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }();
    return text;
}

// Decodes the next quoted string at or after pos and moves pos past its closing quote, so repeated
// calls walk through a list. With text "ab01", "cd" and pos 0, the quotes are at 0 and 5, the four
// characters between them are decoded, and pos becomes 6. The caller must know that a quoted hex
// string follows.
std::vector<std::uint8_t> hex_at(const std::string& text, std::size_t& pos) {
    const std::size_t open = text.find('"', pos);
    const std::size_t close = text.find('"', open + 1);
    pos = close + 1;
    return talyx::runtime::from_hex(text.substr(open + 1, close - open - 1)).value();
}

// The proof and commitments of a valid case, picked out of the vector file by key.
Vector load(const std::string& name) {
    const std::string& text = vector_file();
    // The closing quote in the pattern makes the name match whole: m1_value_1 can't match a longer
    // name that starts the same way.
    std::size_t pos = text.find("\"name\": \"" + name + "\"");
    // 16 is the length of the search pattern, so pos lands just after the opening bracket.
    pos = text.find("\"commitments\": [", pos) + 16;
    const std::size_t end = text.find(']', pos);
    Vector v;
    // Stops once the next quote lies beyond the closing bracket, so an empty list yields no
    // commitments.
    while (text.find('"', pos) < end) {
        const auto bytes = hex_at(text, pos);
        Commitment c{};
        std::copy(bytes.begin(), bytes.end(), c.begin());
        v.commitments.push_back(c);
    }
    // The pattern is 9 characters long; adding 8 lands on the space after the colon. That skips
    // the key's own quotes, which hex_at would otherwise take for the value. The proof must come
    // after the commitments within its case.
    pos = text.find("\"proof\": ", pos) + 8;
    v.proof = hex_at(text, pos);
    return v;
}

// The machine is shared: the fastest of several repetitions is the figure that compares.
double fastest(const std::vector<double>& runs) {
    return *std::min_element(runs.begin(), runs.end());
}

void SodiumScalarMultBaseline(benchmark::State& state) {
    // Only a negative result is a failure; libsodium returns 1 when it was already initialised.
    if (sodium_init() < 0) {
        state.SkipWithError("sodium_init failed");
        return;
    }
    std::array<std::uint8_t, 32> scalar{};
    std::array<std::uint8_t, 32> point{};
    crypto_core_ristretto255_scalar_random(scalar.data());
    crypto_core_ristretto255_random(point.data());
    for (auto _ : state) {
        // The product overwrites the input point, so each multiplication depends on the one before
        // it.
        benchmark::DoNotOptimize(
            crypto_scalarmult_ristretto255(point.data(), scalar.data(), point.data()));
    }
}
// Seven repetitions give seven timings, and the added "min" statistic reports the smallest of
// them.
BENCHMARK(SodiumScalarMultBaseline)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ComputeStatistics("min", fastest);

void VerifyAggregated(benchmark::State& state) {
    const auto m = static_cast<std::size_t>(state.range(0));
    // Single-value cases carry their value in the name; the larger ones are named by count alone,
    // such as m4.
    const Vector v = load(m == 1 ? "m1_value_1" : "m" + std::to_string(m));
    const TalyxRangeProof proof(v.proof, m);
    // A rejected proof could return early and give a misleadingly short time, so acceptance is
    // checked first.
    if (!proof.verify(v.commitments, m)) {
        state.SkipWithError("vector did not verify");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(proof.verify(v.commitments, m));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * m));
}
BENCHMARK(VerifyAggregated)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ComputeStatistics("min", fastest);

// No vector aggregates 16 values, so this proof is made of valid points and canonical scalars
// that fail only the final check. Verification does all its work before that check, so the time
// is that of an accepted proof.
void VerifyAggregated16FullWork(benchmark::State& state) {
    constexpr std::size_t kValues = 16;
    // 64 * 16 = 1024 = 2^10, hence 10 rounds. Each round adds two points to the proof, so this
    // must change together with kValues.
    constexpr std::size_t kRounds = 10;  // log2(64 * 16)
    const auto zero =
        talyx::crypto::confidential::scalar_from_bytes(std::array<std::uint8_t, 32>{});
    std::vector<std::uint8_t> proof_bytes;
    auto append_point = [&](std::uint64_t seed) {
        const Commitment point = talyx::crypto::confidential::commit(seed, zero);
        proof_bytes.insert(proof_bytes.end(), point.begin(), point.end());
    };
    auto append_scalar = [&](std::uint8_t seed) {
        std::array<std::uint8_t, 32> scalar{};
        // Only the lowest little-endian byte is set, so the scalar is far below the group order
        // and thus canonical.
        scalar[0] = seed;
        proof_bytes.insert(proof_bytes.end(), scalar.begin(), scalar.end());
    };
    // The append order is the proof's byte layout: 4 points, 3 scalars, 2 * 10 = 20 points, then 2
    // scalars.
    for (std::uint64_t i = 1; i <= 4; ++i) {
        append_point(i);
    }
    for (std::uint8_t i = 1; i <= 3; ++i) {
        append_scalar(i);
    }
    for (std::uint64_t i = 0; i < 2 * kRounds; ++i) {
        // Seeds 100 to 119 stay apart from 1 to 4 above and from 1000 to 1015 for the commitments,
        // so no value is committed to twice.
        append_point(100 + i);
    }
    append_scalar(7);
    append_scalar(9);
    std::vector<Commitment> commitments;
    for (std::uint64_t i = 0; i < kValues; ++i) {
        commitments.push_back(talyx::crypto::confidential::commit(1000 + i, zero));
    }
    const TalyxRangeProof proof(proof_bytes, kValues);
    for (auto _ : state) {
        // The expected result is a rejection, so it isn't tested here as in the other benchmarks.
        benchmark::DoNotOptimize(proof.verify(commitments, kValues));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kValues));
}
BENCHMARK(VerifyAggregated16FullWork)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ComputeStatistics("min", fastest);

void VerifyBatchOf16SingleValueProofs(benchmark::State& state) {
    const std::array<Vector, 4> singles = {load("m1_value_0"), load("m1_value_1"),
                                           load("m1_value_2"), load("m1_value_max")};
    std::vector<TalyxRangeProof> proofs;
    for (std::size_t i = 0; i < 16; ++i) {
        // Four proofs are each used four times: entries 1, 5, 9 and 13 all come from singles[1].
        // The commitments below use the same index, because a proof only verifies against its own.
        proofs.emplace_back(singles[i % 4].proof, 1);
    }
    std::vector<RangeProofCheck> checks;
    for (std::size_t i = 0; i < 16; ++i) {
        checks.push_back(RangeProofCheck{proofs[i], singles[i % 4].commitments, 1});
    }
    if (!talyx::crypto::verify_range_proofs(checks)) {
        state.SkipWithError("batch did not verify");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(talyx::crypto::verify_range_proofs(checks));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 16));
}
BENCHMARK(VerifyBatchOf16SingleValueProofs)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ComputeStatistics("min", fastest);

}  // namespace
