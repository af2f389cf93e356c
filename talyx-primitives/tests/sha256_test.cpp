#include <algorithm>
#include <array>
#include <cstdint>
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

// Readable parameter values in test listings.
void PrintTo(Backend backend, std::ostream* out) {
    *out << (backend == Backend::portable ? "portable" : "sha_extensions");
}

namespace {

using runtime::to_hex;
using talyx::testing::hex_bytes;

std::vector<std::uint8_t> counting_bytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return bytes;
}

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
    void SetUp() override {
        if (!detail::supported(GetParam())) {
            GTEST_SKIP() << "this CPU lacks the SHA extensions";
        }
        override_.emplace(GetParam());
    }

  private:
    std::optional<detail::ScopedBackendOverride> override_;
};

INSTANTIATE_TEST_SUITE_P(Backends, Sha256OnBackend,
                         ::testing::Values(Backend::portable, Backend::sha_extensions),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::portable ? std::string("Portable")
                                                                    : std::string("ShaExtensions");
                         });

TEST_P(Sha256OnBackend, OverrideSelectsTheBackend) {
    EXPECT_EQ(active_backend(), GetParam());
}

TEST_P(Sha256OnBackend, MatchesEveryVector) {
    const auto vectors = talyx::testing::load_vectors("sha256.json");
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
    for (std::size_t split = 0; split <= input.size(); ++split) {
        Hasher hasher;
        hasher.update(all.first(split));
        hasher.update(all.subspan(split));
        EXPECT_EQ(hasher.finish(), expected) << "split at " << split;
    }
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
    ASSERT_EQ(bytes.size(), 80u);
    const std::span<const std::uint8_t, 80> header(bytes.data(), 80);
    const std::string expected = "6fe28c0ab6f1b372c1a6a246ae63f74f931e8365e15a089c68d6190000000000";
    EXPECT_EQ(to_hex(double_hash(header)), expected);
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
    for (const std::uint32_t first : nonces) {
        for (const std::uint32_t second : nonces) {
            const auto pair = midstate.double_hash_pair(first, second);
            EXPECT_EQ(pair[0], double_hash(header_with_nonce(header, first))) << first;
            EXPECT_EQ(pair[1], double_hash(header_with_nonce(header, second))) << second;
        }
    }
}

// The four-way path starts its lanes from rounds shared by all nonces, so random headers vary the
// bytes those rounds read; the nonces cross the carries between their bytes and both ends of the
// range, and every lane position sees each of them.
TEST_P(Sha256OnBackend, FourWayMatchesOneWayOnRandomHeadersAndNonces) {
    std::mt19937 random(20261216);
    std::vector<std::uint32_t> nonces = {0,          1,          2,          3,          4,
                                         0xff,       0x100,      0xffff,     0x10000,    0xffffff,
                                         0x1000000,  0x7fffffff, 0x80000000, 0xfffffffc, 0xfffffffd,
                                         0xfffffffe, 0xffffffff};
    for (int i = 0; i < 15; ++i) {
        nonces.push_back(static_cast<std::uint32_t>(random()));
    }
    for (int round = 0; round < 12; ++round) {
        std::array<std::uint8_t, 80> header;
        for (auto& byte : header) {
            byte = static_cast<std::uint8_t>(random());
        }
        const HeaderMidstate midstate(header);
        for (std::size_t i = 0; i < nonces.size(); ++i) {
            const std::array<std::uint32_t, 4> four = {nonces[i], nonces[(i + 1) % nonces.size()],
                                                       nonces[(i + 5) % nonces.size()],
                                                       nonces[(i + 11) % nonces.size()]};
            const auto digests = midstate.double_hash_four(four);
            for (std::size_t lane = 0; lane < 4; ++lane) {
                EXPECT_EQ(digests[lane], midstate.double_hash(four[lane]))
                    << "header " << round << ", lane " << lane << ", nonce " << four[lane];
                EXPECT_EQ(digests[lane], double_hash(header_with_nonce(header, four[lane])));
            }
        }
    }
}

TEST_P(Sha256OnBackend, FourWayHashesTheBitcoinGenesisHeader) {
    const auto bytes = hex_bytes(
        "0100000000000000000000000000000000000000000000000000000000000000000000003ba3edfd7a7b12"
        "b27ac72c3e67768f617fc81bc3888a51323a9fb8aa4b1e5e4a29ab5f49ffff001d1dac2b7c");
    const std::span<const std::uint8_t, 80> header(bytes.data(), 80);
    const auto digests =
        HeaderMidstate(header).double_hash_four({0, 0x7c2bac1d, 0x7c2bac1e, 0x7c2bac1d});
    const std::string expected = "6fe28c0ab6f1b372c1a6a246ae63f74f931e8365e15a089c68d6190000000000";
    EXPECT_EQ(to_hex(digests[1]), expected);
    EXPECT_EQ(to_hex(digests[3]), expected);
    EXPECT_NE(to_hex(digests[0]), expected);
    EXPECT_NE(to_hex(digests[2]), expected);
}

TEST(Sha256Backends, AgreeOnEveryLengthAcrossThePaddingBoundaries) {
    if (!detail::supported(Backend::sha_extensions)) {
        GTEST_SKIP() << "this CPU lacks the SHA extensions";
    }
    const auto input = counting_bytes(3 * 64 + 1);
    const std::span<const std::uint8_t> all(input);
    for (std::size_t length = 0; length <= input.size(); ++length) {
        Digest portable;
        Digest extensions;
        {
            detail::ScopedBackendOverride use(Backend::portable);
            portable = hash(all.first(length));
        }
        {
            detail::ScopedBackendOverride use(Backend::sha_extensions);
            extensions = hash(all.first(length));
        }
        EXPECT_EQ(portable, extensions) << "length " << length;
    }
}

TEST(Sha256Backends, TheExtensionsAreActiveWhenTheCpuHasThem) {
    EXPECT_EQ(active_backend(), detail::supported(Backend::sha_extensions) ? Backend::sha_extensions
                                                                           : Backend::portable);
}

}  // namespace
}  // namespace talyx::primitives::sha256
