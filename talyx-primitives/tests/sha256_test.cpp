/*
 * Runs the same known answers and cross-checks through each SHA-256 backend the CPU supports. The
 * parameterised fixture installs a backend override before the test body, so the public calls made
 * there (one-shot, incremental and header midstate) are served by the backend under test. Expected
 * digests come from JSON vectors, from a Bitcoin header, or from a simpler path through the same
 * backend, such as the whole header against its midstate and single nonces against batches. The
 * unparameterised tests at the end compare backends with each other and check which one is chosen
 * when nothing overrides it.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/primitives/sha256.hpp>
#include <talyx/runtime/hex.hpp>
#include <talyx/testing/vectors.hpp>

#include "sha256/compress.hpp"

namespace talyx::primitives::sha256 {

namespace {

// These strings also become the suffixes of the instantiated test names, where GoogleTest accepts
// only letters, digits and underscores.
std::string name_of(Backend backend) {
    switch (backend) {
        case Backend::sha_extensions:
            return "ShaExtensions";
        case Backend::avx2:
            return "Avx2";
        case Backend::avx512:
            return "Avx512";
        // Leaves the switch for the final return, which also covers a value outside the
        // enumerators. Without a default label the compiler can still warn about an enumerator
        // that has no case.
        case Backend::portable:
            break;
    }
    return "Portable";
}

// A new backend must be added here to be tested: both the parameterised suite and the comparison
// of all lengths take their backends from this array.
constexpr Backend kEveryBackend[] = {Backend::portable, Backend::sha_extensions, Backend::avx2,
                                     Backend::avx512};

}  // namespace

// Readable parameter values in test listings.
void PrintTo(Backend backend, std::ostream* out) {
    *out << name_of(backend);
}

namespace {

using runtime::to_hex;
using talyx::testing::hex_bytes;

// Steps by 7 modulo 256, starting 3, 10, 17; at i = 37 the sum 262 wraps to 6. No value recurs
// within 256 bytes, so neighbouring 64-byte blocks differ and a swapped or repeated block changes
// the digest.
std::vector<std::uint8_t> counting_bytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return bytes;
}

// Works on a copy, so the caller's header keeps its own nonce. The nonce fills bytes 76 to 79,
// least significant first: 0x12345678 becomes 78 56 34 12.
std::array<std::uint8_t, 80> header_with_nonce(std::array<std::uint8_t, 80> header,
                                               std::uint32_t nonce) {
    for (int i = 0; i < 4; ++i) {
        header[76 + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
    }
    return header;
}

// Every test of this suite runs once per backend, through the public API.
class Sha256OnBackend : public ::testing::TestWithParam<Backend> {
  protected:
    // The skip returns before the override is installed, and GoogleTest then leaves out the test
    // body, so a CPU is not asked to run instructions it lacks.
    void SetUp() override {
        if (!detail::supported(GetParam())) {
            GTEST_SKIP() << "this CPU cannot run the " << name_of(GetParam()) << " backend";
        }
        override_.emplace(GetParam());
    }

  private:
    // Optional because the override may be created only after the support check. It lives as long
    // as the fixture, which GoogleTest builds anew for each test.
    std::optional<detail::ScopedBackendOverride> override_;
};

INSTANTIATE_TEST_SUITE_P(Backends, Sha256OnBackend, ::testing::ValuesIn(kEveryBackend),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return name_of(info.param);
                         });

// The rest of the suite relies on this: with an override that did nothing, each parameter would
// test the same default backend and still pass.
TEST_P(Sha256OnBackend, OverrideSelectsTheBackend) {
    EXPECT_EQ(active_backend(), GetParam());
}

TEST_P(Sha256OnBackend, MatchesEveryVector) {
    const auto vectors = talyx::testing::load_vectors("sha256.json");
    // With no cases the loop below would check nothing and pass.
    ASSERT_FALSE(vectors["cases"].empty());
    for (const auto& c : vectors["cases"]) {
        const auto input = hex_bytes(c["input"]);
        EXPECT_EQ(to_hex(hash(input)), c["sha256"].get<std::string>()) << c["id"];
        EXPECT_EQ(to_hex(double_hash(input)), c["sha256d"].get<std::string>()) << c["id"];
    }
}

TEST_P(Sha256OnBackend, IncrementalUpdatesSplitAnywhereMatchOneShot) {
    // Five blocks and a bit, so splits fall before, on and after every block boundary.
    const auto input = counting_bytes(5 * 64 + 9);
    const Digest expected = hash(input);
    const std::span<const std::uint8_t> all(input);
    // Both ends are included, so at split 0 the first update is empty and at split 329 the second
    // is.
    for (std::size_t split = 0; split <= input.size(); ++split) {
        Hasher hasher;
        hasher.update(all.first(split));
        hasher.update(all.subspan(split));
        EXPECT_EQ(hasher.finish(), expected) << "split at " << split;
    }
    // No single update brings a whole block here, so each block must be put together from bytes
    // kept between calls.
    Hasher byte_by_byte;
    for (std::size_t i = 0; i < input.size(); ++i) {
        byte_by_byte.update(all.subspan(i, 1));
    }
    EXPECT_EQ(byte_by_byte.finish(), expected);
}

TEST_P(Sha256OnBackend, IncrementalUpdatesInSmallPiecesMatchEveryVector) {
    const auto vectors = talyx::testing::load_vectors("sha256.json");
    for (const auto& c : vectors["cases"]) {
        const auto input = hex_bytes(c["input"]);
        const std::span<const std::uint8_t> all(input);
        Hasher hasher;
        // 13 and 64 share no factor, so pieces cross block boundaries at varying offsets. The last
        // piece is cut to what remains: 20 bytes go in as 13 and 7.
        for (std::size_t offset = 0; offset < all.size(); offset += 13) {
            hasher.update(all.subspan(offset, std::min<std::size_t>(13, all.size() - offset)));
        }
        EXPECT_EQ(to_hex(hasher.finish()), c["sha256"].get<std::string>()) << c["id"];
    }
}

// Bitcoin's genesis block header: an independent known answer for an 80-byte header.
TEST_P(Sha256OnBackend, HeaderMidstateHashesTheBitcoinGenesisHeader) {
    const auto bytes = hex_bytes(
        "0100000000000000000000000000000000000000000000000000000000000000000000003ba3edfd7a7b12"
        "b27ac72c3e67768f617fc81bc3888a51323a9fb8aa4b1e5e4a29ab5f49ffff001d1dac2b7c");
    // Must stop the test on failure, since the fixed-size span below takes 80 bytes from a bare
    // pointer without checking.
    ASSERT_EQ(bytes.size(), 80u);
    const std::span<const std::uint8_t, 80> header(bytes.data(), 80);
    // Digest bytes in the order they are produced, the reverse of how Bitcoin block hashes are
    // usually written, hence the zeros at the end.
    const std::string expected = "6fe28c0ab6f1b372c1a6a246ae63f74f931e8365e15a089c68d6190000000000";
    EXPECT_EQ(to_hex(double_hash(header)), expected);
    // The nonce is the header's last four bytes, 1d ac 2b 7c, read least significant first.
    EXPECT_EQ(to_hex(HeaderMidstate(header).double_hash(0x7c2bac1d)), expected);
}

TEST_P(Sha256OnBackend, HeaderMidstateMatchesHashingTheWholeHeader) {
    std::array<std::uint8_t, 80> header;
    const auto filler = counting_bytes(80);
    std::copy(filler.begin(), filler.end(), header.begin());
    const HeaderMidstate midstate(header);
    // The header's own nonce bytes play no part: each call replaces them.
    const std::uint32_t nonces[] = {0, 1, 0x100, 0x12345678, 0x80000000, 0xfffffffe, 0xffffffff};
    for (const std::uint32_t nonce : nonces) {
        EXPECT_EQ(midstate.double_hash(nonce), double_hash(header_with_nonce(header, nonce)))
            << nonce;
    }
    // Takes both orders of each two nonces, so swapped results or state shared between the two
    // hashes would show.
    for (const std::uint32_t first : nonces) {
        for (const std::uint32_t second : nonces) {
            const auto pair = midstate.double_hash_pair(first, second);
            EXPECT_EQ(pair[0], double_hash(header_with_nonce(header, first))) << first;
            EXPECT_EQ(pair[1], double_hash(header_with_nonce(header, second))) << second;
        }
    }
}

TEST_P(Sha256OnBackend, BatchSizeIsTheBackendsLaneCount) {
    const bool on_vector_lanes = GetParam() == Backend::avx2 || GetParam() == Backend::avx512;
    const std::size_t expected = on_vector_lanes ? 16 : 4;
    EXPECT_EQ(HeaderMidstate(std::array<std::uint8_t, 80>{}).batch_size(), expected);
}

// The batch starts its lanes from rounds shared by all nonces, so random headers vary the bytes
// those rounds read. The first nonces put the carries between the nonce's bytes at every lane
// position, run batches across the boundaries of aligned groups, and end one batch on 2^32 - 1.
TEST_P(Sha256OnBackend, BatchMatchesOneWayOnRandomHeadersAndNonces) {
    // The fixed seed yields the same headers on each run, so a failure can be reproduced from the
    // round and nonce it prints.
    std::mt19937 random(20261216);
    for (int round = 0; round < 8; ++round) {
        std::array<std::uint8_t, 80> header;
        for (auto& byte : header) {
            byte = static_cast<std::uint8_t>(random());
        }
        const HeaderMidstate midstate(header);
        const auto batch = static_cast<std::uint32_t>(midstate.batch_size());
        std::vector<std::uint32_t> firsts = {0, 1, 0xfd, 0xfff9, 0xfffff3, 0x7ffffffa, 0xffffffeb};
        // With 16 lanes these are 15, 0xffffffe2 and 0xfffffff0, the last batch ending on
        // 0xffffffff; with 4 lanes they are 3, 0xfffffffa and 0xfffffffc. None of them wraps past
        // 2^32 - 1.
        firsts.insert(firsts.end(),
                      {batch - 1, UINT32_MAX - 2 * batch + 3, UINT32_MAX - batch + 1});
        for (int i = 0; i < 4; ++i) {
            // Clearing the low byte starts the batch on a multiple of 256, so its nonces differ in
            // that byte alone.
            firsts.push_back(static_cast<std::uint32_t>(random()) & ~std::uint32_t{0xff});
        }
        for (const std::uint32_t first : firsts) {
            HeaderMidstate::Batch digests{};
            midstate.double_hash_batch(first, digests);
            for (std::uint32_t lane = 0; lane < batch; ++lane) {
                const std::uint32_t nonce = first + lane;
                EXPECT_EQ(digests[lane], midstate.double_hash(nonce))
                    << "header " << round << ", lane " << lane << ", nonce " << nonce;
                // This reference does not go through the midstate, so an error common to the
                // single and batch midstate paths is still caught.
                EXPECT_EQ(digests[lane], double_hash(header_with_nonce(header, nonce)));
            }
        }
    }
}

TEST_P(Sha256OnBackend, BatchHashesTheBitcoinGenesisHeader) {
    const auto bytes = hex_bytes(
        "0100000000000000000000000000000000000000000000000000000000000000000000003ba3edfd7a7b12"
        "b27ac72c3e67768f617fc81bc3888a51323a9fb8aa4b1e5e4a29ab5f49ffff001d1dac2b7c");
    const std::span<const std::uint8_t, 80> header(bytes.data(), 80);
    const HeaderMidstate midstate(header);
    const std::size_t batch = midstate.batch_size();
    const std::string expected = "6fe28c0ab6f1b372c1a6a246ae63f74f931e8365e15a089c68d6190000000000";
    constexpr std::uint32_t kGenesisNonce = 0x7c2bac1d;
    // The genesis nonce in the first lane, then in the last.
    for (const std::size_t lane : {std::size_t{0}, batch - 1}) {
        HeaderMidstate::Batch digests{};
        // Starts the batch so that the genesis nonce falls in the wanted lane: for lane 15 the
        // first nonce is 0x7c2bac0e.
        midstate.double_hash_batch(kGenesisNonce - static_cast<std::uint32_t>(lane), digests);
        for (std::size_t i = 0; i < batch; ++i) {
            // Checks both directions: the wanted lane gives the known hash and the other lanes do
            // not.
            EXPECT_EQ(to_hex(digests[i]) == expected, i == lane) << "lane " << i;
        }
    }
}

TEST(Sha256Backends, AgreeOnEveryLengthAcrossThePaddingBoundaries) {
    // 193 bytes cover three block ends. The padding needs 9 bytes, so 55 bytes still fit one block
    // while 56 need a second.
    const auto input = counting_bytes(3 * 64 + 1);
    const std::span<const std::uint8_t> all(input);
    for (const Backend backend : kEveryBackend) {
        if (!detail::supported(backend)) {
            // Moves on to the next backend; GTEST_SKIP would end the whole test.
            continue;
        }
        SCOPED_TRACE(name_of(backend));
        for (std::size_t length = 0; length <= input.size(); ++length) {
            Digest portable;
            Digest other;
            {
                // Each override has its own scope, so the first has ended before the second
                // begins.
                detail::ScopedBackendOverride use(Backend::portable);
                portable = hash(all.first(length));
            }
            {
                detail::ScopedBackendOverride use(backend);
                other = hash(all.first(length));
            }
            EXPECT_EQ(portable, other) << "length " << length;
        }
    }
}

TEST(Sha256Backends, TheFastestSupportedBackendIsChosenUnlessPortableIsForced) {
    Backend fastest = Backend::portable;
    // Ordered from least to most preferred, as the last supported entry wins: a CPU with all three
    // is expected to use the SHA extensions.
    for (const Backend backend : {Backend::avx2, Backend::avx512, Backend::sha_extensions}) {
        if (detail::supported(backend)) {
            fastest = backend;
        }
    }
    EXPECT_EQ(detail::choose_backend(nullptr), fastest);
    EXPECT_EQ(detail::choose_backend(""), fastest);
    EXPECT_EQ(detail::choose_backend("0"), fastest);
    EXPECT_EQ(detail::choose_backend("1"), Backend::portable);
    // No override is in force here, so the environment decides. Reading the same variable keeps
    // the test valid in a run that forces the portable backend.
    EXPECT_EQ(active_backend(), detail::choose_backend(std::getenv("TALYX_SHA256_PORTABLE")));
}

}  // namespace
}  // namespace talyx::primitives::sha256
