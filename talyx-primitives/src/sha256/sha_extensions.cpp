// The compression function on the x86 SHA extensions (SHA-NI). Only the functions here carry the
// target attribute, so the rest of the build needs no -msha; callers check cpu_supports() first.
// The other instructions take their AVX (three-operand) forms: with four lanes in flight the
// two-operand forms cost a register copy each, about a tenth of the header hashing rate. The few
// SHA-extension CPUs without AVX (low-power cores) take the portable path.

#if defined(__x86_64__)

#include <algorithm>
#include <cpuid.h>
#include <immintrin.h>

#include "sha256/compress.hpp"

#define TALYX_SHA_TARGET __attribute__((target("sha,avx")))
// Inlining keeps the lanes' states and message words in registers.
#define TALYX_SHA_INLINE __attribute__((target("sha,avx"), always_inline)) inline

namespace talyx::primitives::sha256::detail::sha_extensions {
namespace {

// The instructions keep the state in two registers, (A, B, E, F) and (C, D, G, H), each listed
// from the highest 32-bit element down.
struct PackedState {
    __m128i abef;
    __m128i cdgh;
};

// Sixteen message words, four per register, the first word in the lowest element.
using Words = std::array<__m128i, 4>;

TALYX_SHA_INLINE PackedState pack(__m128i abcd, __m128i efgh) {
    const __m128i cdab = _mm_shuffle_epi32(abcd, 0xb1);
    const __m128i hgfe = _mm_shuffle_epi32(efgh, 0x1b);
    return {_mm_alignr_epi8(cdab, hgfe, 8), _mm_blend_epi16(hgfe, cdab, 0xf0)};
}

TALYX_SHA_INLINE PackedState pack(const State& state) {
    return pack(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data())),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data() + 4)));
}

// The state as (A, B, C, D) and (E, F, G, H), A in the lowest element.
TALYX_SHA_INLINE std::array<__m128i, 2> unpack(const PackedState& packed) {
    const __m128i feba = _mm_shuffle_epi32(packed.abef, 0x1b);
    const __m128i dchg = _mm_shuffle_epi32(packed.cdgh, 0xb1);
    return {_mm_blend_epi16(feba, dchg, 0xf0), _mm_alignr_epi8(dchg, feba, 8)};
}

// Reverses the bytes of each 32-bit element: big-endian bytes to words and back.
TALYX_SHA_INLINE __m128i swap_bytes(__m128i value) {
    const __m128i order = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    return _mm_shuffle_epi8(value, order);
}

TALYX_SHA_INLINE Words load_block(const std::uint8_t* bytes) {
    Words words;
    for (std::size_t i = 0; i < 4; ++i) {
        words[i] = swap_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i)));
    }
    return words;
}

// Words 4g .. 4g+3 of the message schedule from the sixteen before them.
TALYX_SHA_INLINE __m128i next_words(__m128i w16, __m128i w12, __m128i w8, __m128i w4) {
    const __m128i partial =
        _mm_add_epi32(_mm_sha256msg1_epu32(w16, w12), _mm_alignr_epi8(w4, w8, 4));
    return _mm_sha256msg2_epu32(partial, w4);
}

TALYX_SHA_INLINE void four_rounds(PackedState& s, __m128i words, std::size_t group) {
    const __m128i constants =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(round_constants.data() + 4 * group));
    const __m128i sums = _mm_add_epi32(words, constants);
    // Each instruction does two rounds and returns the new (A, B, E, F); the old one becomes the
    // new (C, D, G, H), hence the alternating destinations.
    s.cdgh = _mm_sha256rnds2_epu32(s.cdgh, s.abef, sums);
    s.abef = _mm_sha256rnds2_epu32(s.abef, s.cdgh, _mm_shuffle_epi32(sums, 0x0e));
}

// Rounds 4 * FirstGroup .. 63 of one block on each of Lanes packed states, the lanes'
// instructions interleaved so that the SHA unit works on one lane while another waits for a
// result.
template <std::size_t Lanes, std::size_t FirstGroup>
TALYX_SHA_INLINE void rounds_lanes(std::array<PackedState, Lanes>& states,
                                   std::array<Words, Lanes> w) {
#pragma clang loop unroll(full)
    for (std::size_t group = FirstGroup; group < 16; ++group) {
        for (std::size_t lane = 0; lane < Lanes; ++lane) {
            Words& ring = w[lane];
            if (group >= 4) {
                ring[group % 4] = next_words(ring[group % 4], ring[(group + 1) % 4],
                                             ring[(group + 2) % 4], ring[(group + 3) % 4]);
            }
            four_rounds(states[lane], ring[group % 4], group);
            if constexpr (Lanes > 1) {
                // The compiler would otherwise emit each lane's rounds in one run, longer than the
                // core's scheduler window, and the lanes would hardly overlap. Volatile asm
                // statements keep their order, so this pins the interleaving.
                asm volatile("" : "+x"(states[lane].abef), "+x"(states[lane].cdgh));
            }
        }
    }
}

TALYX_SHA_INLINE void add_state(PackedState& state, const PackedState& addend) {
    state.abef = _mm_add_epi32(state.abef, addend.abef);
    state.cdgh = _mm_add_epi32(state.cdgh, addend.cdgh);
}

// Folds one block into each of Lanes packed states.
template <std::size_t Lanes>
TALYX_SHA_INLINE void compress_lanes(std::array<PackedState, Lanes>& states,
                                     std::array<Words, Lanes> w) {
    const std::array<PackedState, Lanes> saved = states;
    rounds_lanes<Lanes, 0>(states, w);
    for (std::size_t lane = 0; lane < Lanes; ++lane) {
        add_state(states[lane], saved[lane]);
    }
}

// The double hashes of Lanes headers that differ only in their nonces. The nonce goes into the
// message register directly: patching it into the block in memory would stall the load that
// follows. The state stays in registers from the inner hash's last block through the outer hash,
// whose message is the inner digest followed by constant padding. Given the shared state after
// the first four rounds (rounds_before_nonce), the lanes add their nonce word to its A and E (the
// elements 3 and 1 of the packed ABEF) and start at round 4.
template <std::size_t Lanes>
TALYX_SHA_INLINE std::array<Digest, Lanes> double_hash_headers(
    const State& midstate, const State* nonce_rounds, const std::uint8_t* last_block,
    const std::array<std::uint32_t, Lanes>& nonces) {
    const Words block = load_block(last_block);
    const __m128i first_words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last_block));
    const PackedState start = pack(nonce_rounds != nullptr ? *nonce_rounds : midstate);
    std::array<PackedState, Lanes> inner;
    std::array<Words, Lanes> words;
    for (std::size_t lane = 0; lane < Lanes; ++lane) {
        inner[lane] = start;
        if (nonce_rounds != nullptr) {
            const auto nonce_word = static_cast<int>(__builtin_bswap32(nonces[lane]));
            inner[lane].abef =
                _mm_add_epi32(start.abef, _mm_set_epi32(nonce_word, 0, nonce_word, 0));
        }
        words[lane] = block;
        words[lane][0] =
            swap_bytes(_mm_insert_epi32(first_words, static_cast<int>(nonces[lane]), 3));
    }
    if (nonce_rounds != nullptr) {
        rounds_lanes<Lanes, 1>(inner, words);
    } else {
        rounds_lanes<Lanes, 0>(inner, words);
    }
    const PackedState packed_midstate = pack(midstate);
    for (std::size_t lane = 0; lane < Lanes; ++lane) {
        add_state(inner[lane], packed_midstate);
    }

    const __m128i padding_start = _mm_set_epi32(0, 0, 0, static_cast<int>(0x80000000));
    const __m128i padding_length = _mm_set_epi32(256, 0, 0, 0);
    std::array<PackedState, Lanes> outer;
    for (std::size_t lane = 0; lane < Lanes; ++lane) {
        const auto [abcd, efgh] = unpack(inner[lane]);
        words[lane] = {abcd, efgh, padding_start, padding_length};
        outer[lane] = pack(initial_state);
    }
    compress_lanes<Lanes>(outer, words);

    std::array<Digest, Lanes> digests;
    for (std::size_t lane = 0; lane < Lanes; ++lane) {
        const auto [abcd, efgh] = unpack(outer[lane]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(digests[lane].data()), swap_bytes(abcd));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(digests[lane].data() + 16), swap_bytes(efgh));
    }
    return digests;
}

}  // namespace

bool cpu_supports() {
    // Also asks whether the operating system saves the AVX registers. The init call makes the
    // answer right even when asked from a static initialiser.
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx")) {
        return false;
    }
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    return (ebx & bit_SHA) != 0;
}

TALYX_SHA_TARGET void compress(State& state, std::span<const std::uint8_t> blocks) {
    std::array<PackedState, 1> packed{pack(state)};
    for (std::size_t offset = 0; offset < blocks.size(); offset += block_size) {
        compress_lanes<1>(packed, {load_block(blocks.data() + offset)});
    }
    const auto [abcd, efgh] = unpack(packed[0]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), abcd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data() + 4), efgh);
}

TALYX_SHA_TARGET Digest double_hash_header(const State& midstate,
                                           std::span<const std::uint8_t, block_size> last_block,
                                           std::uint32_t nonce) {
    return double_hash_headers<1>(midstate, nullptr, last_block.data(), {nonce})[0];
}

TALYX_SHA_TARGET std::array<Digest, 2> double_hash_header_pair(
    const State& midstate, std::span<const std::uint8_t, block_size> last_block,
    std::uint32_t first_nonce, std::uint32_t second_nonce) {
    return double_hash_headers<2>(midstate, nullptr, last_block.data(),
                                  {first_nonce, second_nonce});
}

TALYX_SHA_TARGET void double_hash_header_batch(const State& midstate, const State& nonce_rounds,
                                               std::span<const std::uint8_t, block_size> last_block,
                                               std::uint32_t first_nonce,
                                               std::span<Digest, batch_size> digests) {
    const auto hashed = double_hash_headers<batch_size>(
        midstate, &nonce_rounds, last_block.data(),
        {first_nonce, first_nonce + 1, first_nonce + 2, first_nonce + 3});
    std::ranges::copy(hashed, digests.begin());
}

}  // namespace talyx::primitives::sha256::detail::sha_extensions

#endif
