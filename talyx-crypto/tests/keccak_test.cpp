/*
 * Checks the Keccak permutation, the SHA-3 digests and the SHAKE streams against known lanes, a
 * shared vector file and OpenSSL. Inputs made by pattern go through the one-shot hashes or
 * sponge_in_pieces, and the result is compared with openssl_digest. The batched keccak_x4 code is
 * compared with the single-state functions instead, so those have to be right before its tests
 * mean anything. The parameterised suites repeat their work on each CPU backend. A sponge is used
 * in a fixed order: absorb the whole input, then squeeze, and reset before a new stream.
 */
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <talyx/crypto/keccak.hpp>
#include <talyx/runtime/hex.hpp>
#include <talyx/testing/vectors.hpp>

#include "cpu_backends.hpp"
#include "keccak/keccak_x4.hpp"

namespace talyx::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The length enters each byte, so a shorter input is not simply a prefix of a longer one: length 1
// gives {10}, length 2 gives {17, 148}. Values are cut to their low eight bits.
Bytes pattern(std::size_t length) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 131 + length * 7 + 3);
    }
    return bytes;
}

template <std::size_t N>
Bytes to_bytes(const std::array<std::uint8_t, N>& digest) {
    return Bytes(digest.begin(), digest.end());
}

// OpenSSL's one-shot digest or XOF, the independent cross-check.
Bytes openssl_digest(const char* name, const Bytes& input, std::size_t output_length) {
    // The fetched digest and the context are both owned here and freed below on success and
    // failure alike; the chain in ok stops at the first step that fails.
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Bytes out(output_length);
    bool ok = md != nullptr && ctx != nullptr && EVP_DigestInit_ex(ctx, md, nullptr) == 1 &&
              EVP_DigestUpdate(ctx, input.data(), input.size()) == 1;
    // SHAKE lets the caller choose the output length, while a fixed digest writes its full size.
    // For the latter, output_length must equal the digest size, since it also sizes the buffer.
    if (ok && (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) != 0) {
        ok = EVP_DigestFinalXOF(ctx, out.data(), out.size()) == 1;
    } else if (ok) {
        unsigned int written = 0;
        ok = EVP_DigestFinal_ex(ctx, out.data(), &written) == 1 && written == output_length;
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    EXPECT_TRUE(ok) << name;
    return out;
}

// Absorbs in pieces of `chunk` bytes and squeezes in pieces of `out_chunk` bytes.
template <typename Sponge>
Bytes sponge_in_pieces(const Bytes& input, std::size_t chunk, std::size_t output_length,
                       std::size_t out_chunk) {
    Sponge sponge;
    // Both piece sizes must be above zero or the loops would not advance. The last piece may be
    // shorter: 777 bytes in chunks of 200 give 200, 200, 200 and 177. Empty input makes no absorb
    // call at all.
    for (std::size_t at = 0; at < input.size(); at += chunk) {
        const std::size_t n = std::min(chunk, input.size() - at);
        sponge.absorb(std::span(input).subspan(at, n));
    }
    Bytes out(output_length);
    for (std::size_t at = 0; at < output_length; at += out_chunk) {
        const std::size_t n = std::min(out_chunk, output_length - at);
        sponge.squeeze(std::span(out).subspan(at, n));
    }
    return out;
}

TEST(KeccakF1600, PermutesTheZeroStateToTheKnownLanes) {
    KeccakState state{};
    keccak_f1600(state);
    EXPECT_EQ(state[0], 0xF1258F7940E1DDE7ULL);
    EXPECT_EQ(state[1], 0x84D5CCF933C0478AULL);
    EXPECT_EQ(state[24], 0xEAF1FF7B5CECA249ULL);
}

TEST(Sha3_512, MatchesTheSharedVectors) {
    const auto vectors = testing::load_vectors("sha3_512.json");
    ASSERT_EQ(vectors["cases"].size(), 6u);
    for (const auto& test : vectors["cases"]) {
        const Bytes input = testing::hex_bytes(test["input"]);
        const auto digest = Sha3_512::hash(input);
        EXPECT_EQ(runtime::to_hex(digest), test["sha3_512"].get<std::string>())
            << test["id"].get<std::string>();
    }
}

// The SHA3-256 rate is 136 bytes and the SHA3-512 rate is 72, so the lengths sit just below, on
// and just above one block, and on two blocks at 144 and 272. On an exact multiple the padding
// needs a block of its own.
TEST(Sha3, MatchesOpenSslAcrossTheRateBoundaries) {
    for (std::size_t length :
         {0, 1, 7, 8, 9, 71, 72, 73, 135, 136, 137, 143, 144, 145, 271, 272, 500, 1000}) {
        const Bytes input = pattern(length);
        EXPECT_EQ(to_bytes(Sha3_256::hash(input)), openssl_digest("SHA3-256", input, 32)) << length;
        EXPECT_EQ(to_bytes(Sha3_512::hash(input)), openssl_digest("SHA3-512", input, 64)) << length;
    }
}

TEST(Shake, OneShotMatchesOpenSsl) {
    for (std::size_t length : {0, 1, 33, 135, 136, 137, 167, 168, 169, 1000}) {
        const Bytes input = pattern(length);
        for (std::size_t output_length : {1, 32, 136, 168, 169, 840}) {
            // A chunk of input.size() + 1 absorbs everything in one call and stays above zero for
            // the empty input.
            EXPECT_EQ(
                sponge_in_pieces<Shake128>(input, input.size() + 1, output_length, output_length),
                openssl_digest("SHAKE128", input, output_length))
                << length << " " << output_length;
            EXPECT_EQ(
                sponge_in_pieces<Shake256>(input, input.size() + 1, output_length, output_length),
                openssl_digest("SHAKE256", input, output_length))
                << length << " " << output_length;
        }
    }
}

TEST(Shake, PiecewiseAbsorbAndSqueezeGiveTheSameStream) {
    const Bytes input = pattern(777);
    const Bytes expected128 = openssl_digest("SHAKE128", input, 1000);
    const Bytes expected256 = openssl_digest("SHAKE256", input, 1000);
    // Chunk 168 fills a SHAKE128 block exactly, 200 is larger than the rate of either sponge, and
    // the small odd sizes leave partly filled lanes between calls.
    for (std::size_t chunk : {1, 3, 8, 13, 64, 168, 200}) {
        for (std::size_t out_chunk : {1, 3, 8, 17, 136, 168, 500}) {
            EXPECT_EQ(sponge_in_pieces<Shake128>(input, chunk, 1000, out_chunk), expected128)
                << chunk << " " << out_chunk;
            EXPECT_EQ(sponge_in_pieces<Shake256>(input, chunk, 1000, out_chunk), expected256)
                << chunk << " " << out_chunk;
        }
    }
}

TEST(Shake, ResetStartsAFreshStreamAndCopiesForkIt) {
    const Bytes input = pattern(50);
    Shake256 sponge;
    sponge.absorb(input);
    // The copy is taken after absorbing and before the first squeeze, so both objects hold the
    // same input. Squeezing one must leave the other at the start of its stream, which shows that
    // they share no state.
    Shake256 fork = sponge;
    Bytes first(64);
    sponge.squeeze(first);
    EXPECT_EQ(first, openssl_digest("SHAKE256", input, 64));

    Bytes from_fork(64);
    fork.squeeze(from_fork);
    EXPECT_EQ(from_fork, first);

    // The sponge has already squeezed 64 bytes here, so reset must clear the absorbed input as
    // well as the output position. Squeezing straight away then gives the stream of the empty
    // message.
    sponge.reset();
    Bytes empty_stream(64);
    sponge.squeeze(empty_stream);
    EXPECT_EQ(empty_stream, openssl_digest("SHAKE256", Bytes{}, 64));
}

// The one-way permutation differs between backends (baseline instructions or BMI): each runs the
// sponges against OpenSSL.
class KeccakOneWay : public OnEachBackend {};

INSTANTIATE_ON_EACH_BACKEND(KeccakOneWay);

TEST_P(KeccakOneWay, SpongesMatchOpenSsl) {
    // The known first lane checks the permutation directly, so a failure here points to the
    // permutation rather than to padding or buffering in the sponges.
    KeccakState zero{};
    keccak_f1600(zero);
    EXPECT_EQ(zero[0], 0xF1258F7940E1DDE7ULL);
    for (std::size_t length : {0, 1, 71, 72, 135, 136, 137, 167, 168, 169, 1000}) {
        const Bytes input = pattern(length);
        EXPECT_EQ(to_bytes(Sha3_256::hash(input)), openssl_digest("SHA3-256", input, 32)) << length;
        EXPECT_EQ(to_bytes(Sha3_512::hash(input)), openssl_digest("SHA3-512", input, 64)) << length;
        EXPECT_EQ(sponge_in_pieces<Shake128>(input, 13, 500, 17),
                  openssl_digest("SHAKE128", input, 500))
            << length;
        EXPECT_EQ(sponge_in_pieces<Shake256>(input, 13, 500, 17),
                  openssl_digest("SHAKE256", input, 500))
            << length;
    }
}

// keccak_x4 must give, on every backend, exactly the streams of four or eight separate sponges.
class KeccakX4 : public OnEachBackend {};

INSTANTIATE_ON_EACH_BACKEND(KeccakX4);

TEST_P(KeccakX4, PermutesEachStateLikeTheSingleState) {
    std::array<KeccakState, 4> states{};
    for (std::size_t j = 0; j < 4; ++j) {
        for (std::size_t i = 0; i < 25; ++i) {
            // Adding j makes the four states differ in every lane, so a result written to the
            // wrong state, or a lane taken from a neighbour, shows up in the comparison.
            states[j][i] = 0x0123456789abcdefULL * (i + 1) + j;
        }
    }
    auto expected = states;
    for (auto& state : expected) {
        keccak_f1600(state);
    }
    keccak_x4::permute(states, 4);
    EXPECT_EQ(states, expected);
}

// Random states, Ways at a time with each number of live states, permuted several times in a row
// as the squeezing of a stream runs them.
template <std::size_t Ways>
void expect_ways_permute_like_single() {
    std::mt19937_64 rng(1600 + Ways);
    for (int round = 0; round < 200; ++round) {
        // Cycles through the live counts: with four ways, rounds 0 to 3 use 1, 2, 3 and 4 live
        // states, and 200 rounds cover each count 50 times.
        const std::size_t live = 1 + static_cast<std::size_t>(round) % Ways;
        std::array<KeccakState, Ways> states;
        for (auto& state : states) {
            for (auto& lane : state) {
                lane = rng();
            }
        }
        auto expected = states;
        for (auto& state : expected) {
            keccak_f1600(state);
        }
        // expected is already one permutation ahead of states, so each pass permutes the batch,
        // compares, and then moves expected on by one for the next pass. States at or beyond live
        // are not compared.
        for (int repeat = 0; repeat < 3; ++repeat) {
            keccak_x4::permute(states, live);
            for (std::size_t j = 0; j < live; ++j) {
                ASSERT_EQ(states[j], expected[j])
                    << Ways << " ways, round " << round << ", state " << j;
                keccak_f1600(expected[j]);
            }
        }
    }
}

TEST_P(KeccakX4, PermutesRandomStatesLikeTheSingleState) {
    expect_ways_permute_like_single<4>();
    expect_ways_permute_like_single<8>();
}

template <std::size_t Ways, typename Sponge>
void expect_ways_match_single_sponge(std::size_t rate) {
    for (std::size_t length : {0, 1, 34, 66, 135, 136, 137, 167, 168, 169, 400}) {
        for (std::size_t live = 1; live <= Ways; ++live) {
            std::array<Bytes, Ways> inputs;
            std::array<std::span<const std::uint8_t>, Ways> input_views;
            for (std::size_t j = 0; j < Ways; ++j) {
                inputs[j] = pattern(length);
                if (length > 0) {
                    // Flipping the first byte by j + 1 gives each way its own message, so mixed-up
                    // streams are noticed. The empty message has no byte to change, and there all
                    // ways produce the same stream.
                    inputs[j][0] ^= static_cast<std::uint8_t>(j + 1);
                }
                input_views[j] = inputs[j];
            }
            keccak_x4::Shake<Ways> xof(rate, live);
            xof.absorb(input_views);
            std::array<Bytes, Ways> out;
            for (auto& stream : out) {
                stream.assign(3 * rate, 0);
            }
            // Each call yields one block of exactly rate bytes per way, so three calls also cover
            // the permutation between blocks. Views are passed for all Ways, while only the live
            // streams are checked afterwards.
            for (std::size_t block = 0; block < 3; ++block) {
                std::array<std::span<std::uint8_t>, Ways> blocks;
                for (std::size_t j = 0; j < Ways; ++j) {
                    blocks[j] = std::span(out[j]).subspan(block * rate, rate);
                }
                xof.squeeze_block(blocks);
            }
            for (std::size_t j = 0; j < live; ++j) {
                EXPECT_EQ(out[j],
                          sponge_in_pieces<Sponge>(inputs[j], length + 1, 3 * rate, 3 * rate))
                    << Ways << " ways, length " << length << ", live " << live << ", stream " << j;
            }
        }
    }
}

TEST_P(KeccakX4, Shake128StreamsMatchTheSingleSponge) {
    // The rate is passed separately from the Sponge type and must belong to it, as it sets both
    // the batched sponge and the block size.
    expect_ways_match_single_sponge<4, Shake128>(Shake128::kRate);
    expect_ways_match_single_sponge<8, Shake128>(Shake128::kRate);
}

TEST_P(KeccakX4, Shake256StreamsMatchTheSingleSponge) {
    expect_ways_match_single_sponge<4, Shake256>(Shake256::kRate);
    expect_ways_match_single_sponge<8, Shake256>(Shake256::kRate);
}

}  // namespace
}  // namespace talyx::crypto
