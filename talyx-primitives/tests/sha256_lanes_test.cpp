// The vector lanes' rounds are written once for any width. The AVX-512 backend runs sixteen of
// them, which a CPU without AVX-512 cannot; the same sixteen-lane code built for AVX2 here checks
// its lane arithmetic on any CPU with AVX2.

#include <array>
#include <cstdint>
#include <random>

#include <gtest/gtest.h>

#include <talyx/primitives/sha256.hpp>

#include "sha256/compress.hpp"

#if defined(__x86_64__)

// Everything of the lanes is inlined, so no call passes the 512-bit vectors that the warning is
// about.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wpsabi"
#define TALYX_LANES_TARGET "avx2"
#include "sha256/lanes.hpp"

namespace talyx::primitives::sha256 {
namespace {

__attribute__((target(TALYX_LANES_TARGET))) void sixteen_lanes_on_avx2(
    const detail::State& midstate, const detail::State& nonce_rounds,
    std::span<const std::uint8_t, detail::block_size> last_block, std::uint32_t first_nonce,
    std::span<Digest, 16> digests) {
    detail::lanes::HeaderLanes<16>::double_hash(midstate, nonce_rounds, last_block, first_nonce,
                                                digests);
}

TEST(Sha256Lanes, SixteenLanesMatchOneWayHashing) {
    if (!detail::supported(Backend::avx2)) {
        GTEST_SKIP() << "this CPU lacks AVX2";
    }
    std::mt19937 random(20261217);
    for (int round = 0; round < 8; ++round) {
        std::array<std::uint8_t, 80> header;
        for (auto& byte : header) {
            byte = static_cast<std::uint8_t>(random());
        }
        detail::State midstate = detail::initial_state;
        detail::portable::compress(midstate, std::span(header).first<detail::block_size>());
        std::array<std::uint8_t, detail::block_size> last_block{};
        std::copy(header.begin() + 64, header.end(), last_block.begin());
        last_block[16] = 0x80;
        last_block[62] = 0x02;
        last_block[63] = 0x80;
        const auto nonce_rounds = detail::portable::rounds_before_nonce(midstate, last_block);
        for (const std::uint32_t first :
             {std::uint32_t{0}, std::uint32_t{0xfff7}, static_cast<std::uint32_t>(random()),
              std::uint32_t{0xfffffff0}}) {
            std::array<Digest, 16> digests{};
            sixteen_lanes_on_avx2(midstate, nonce_rounds, last_block, first, digests);
            for (std::uint32_t lane = 0; lane < 16; ++lane) {
                EXPECT_EQ(digests[lane],
                          detail::portable::double_hash_header(midstate, last_block, first + lane))
                    << "header " << round << ", lane " << lane;
            }
        }
    }
}

}  // namespace
}  // namespace talyx::primitives::sha256

#pragma clang diagnostic pop

#endif
