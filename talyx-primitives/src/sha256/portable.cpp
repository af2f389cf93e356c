// The portable compression function: plain C++ for any CPU.

#include <bit>

#include "sha256/compress.hpp"

namespace talyx::primitives::sha256::detail::portable {
namespace {

// The nested rotations equal the textbook sums of three rotations with fewer register copies.
std::uint32_t big_sigma0(std::uint32_t x) {
    // Rotations add up from the inside out: x is turned by 9 + 11 + 2 = 22, 11 + 2 = 13 and 2.
    return std::rotr(std::rotr(std::rotr(x, 9) ^ x, 11) ^ x, 2);
}
std::uint32_t big_sigma1(std::uint32_t x) {
    return std::rotr(std::rotr(std::rotr(x, 14) ^ x, 5) ^ x, 6);
}
std::uint32_t small_sigma0(std::uint32_t x) {
    // The plain shift stays outside the nesting, because the bits it drops must not be rotated
    // back in.
    return std::rotr(std::rotr(x, 11) ^ x, 7) ^ (x >> 3);
}
std::uint32_t small_sigma1(std::uint32_t x) {
    return std::rotr(std::rotr(x, 2) ^ x, 17) ^ (x >> 10);
}
std::uint32_t choose(std::uint32_t e, std::uint32_t f, std::uint32_t g) {
    // Where a bit of e is 1, the two g terms cancel and f remains; where it is 0, g remains.
    return g ^ (e & (f ^ g));
}
std::uint32_t majority(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    return (a & b) | (c & (a | b));
}

// One round on the working variables, given the round's constant plus its message word.
inline void round(State& work, std::uint32_t constant_and_word) {
    // The names are references into work, so the assignments below update the caller's state.
    auto& [a, b, c, d, e, f, g, h] = work;
    const std::uint32_t t1 = h + big_sigma1(e) + choose(e, f, g) + constant_and_word;
    const std::uint32_t t2 = big_sigma0(a) + majority(a, b, c);
    // Shifting from h downwards lets each variable take its neighbour's old value before that is
    // overwritten. t1 and t2 are computed beforehand for the same reason.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
}

// One 64-byte block for each of Lanes independent states, the lanes' instructions interleaved so
// that a superscalar core overlaps their dependency chains.
template <std::size_t Lanes>
void compress_lanes(const std::array<State*, Lanes>& states,
                    const std::array<const std::uint8_t*, Lanes>& blocks) {
    std::array<std::array<std::uint32_t, 64>, Lanes> schedule;
    std::array<State, Lanes> work;
    for (std::size_t lane = 0; lane < Lanes; ++lane) {
        auto& w = schedule[lane];
        for (std::size_t i = 0; i < 16; ++i) {
            w[i] = load_be32(blocks[lane] + 4 * i);
        }
        for (std::size_t i = 16; i < 64; ++i) {
            // Each word depends only on earlier ones, so the order is fixed: word 16 is built from
            // words 14, 9, 1 and 0. Sums wrap modulo 2^32, as SHA-256 requires.
            w[i] = small_sigma1(w[i - 2]) + w[i - 7] + small_sigma0(w[i - 15]) + w[i - 16];
        }
        // The rounds run on a copy, because the untouched input state is added back at the end.
        work[lane] = *states[lane];
    }
    for (std::size_t i = 0; i < 64; ++i) {
        // The lane loop sits inside the round loop so that neighbouring instructions belong to
        // different lanes; swapping the loops gives the same result but loses the overlap.
        for (std::size_t lane = 0; lane < Lanes; ++lane) {
            round(work[lane], round_constants[i] + schedule[lane][i]);
        }
    }
    for (std::size_t lane = 0; lane < Lanes; ++lane) {
        for (std::size_t i = 0; i < 8; ++i) {
            (*states[lane])[i] += work[lane][i];
        }
    }
}

}  // namespace

State rounds_before_nonce(const State& midstate,
                          std::span<const std::uint8_t, block_size> last_block) {
    State work = midstate;
    for (std::size_t i = 0; i < 4; ++i) {
        // The message word enters a round only as a term of t1, which is added into the new a and
        // e. Leaving the nonce out as 0 in the last of these rounds therefore lets a backend add
        // the byte-swapped nonce to elements 0 and 4 afterwards and get the true state.
        const std::uint32_t word = i == nonce_word ? 0 : load_be32(last_block.data() + 4 * i);
        round(work, round_constants[i] + word);
    }
    return work;
}

void compress(State& state, std::span<const std::uint8_t> blocks) {
    // An empty span leaves the state unchanged.
    for (std::size_t offset = 0; offset < blocks.size(); offset += block_size) {
        compress_lanes<1>({&state}, {blocks.data() + offset});
    }
}

Digest double_hash_header(const State& midstate,
                          std::span<const std::uint8_t, block_size> last_block,
                          std::uint32_t nonce) {
    State inner = midstate;
    // Kept in a named local because compress_lanes() receives only a pointer to its bytes.
    const Block block = with_nonce(last_block, nonce);
    compress_lanes<1>({&inner}, {block.data()});
    const Block outer_block = digest_block(inner);
    State outer = initial_state;
    compress_lanes<1>({&outer}, {outer_block.data()});
    return digest_of(outer);
}

std::array<Digest, 2> double_hash_header_pair(const State& midstate,
                                              std::span<const std::uint8_t, block_size> last_block,
                                              std::uint32_t first_nonce,
                                              std::uint32_t second_nonce) {
    State first = midstate;
    State second = midstate;
    const Block first_block = with_nonce(last_block, first_nonce);
    const Block second_block = with_nonce(last_block, second_nonce);
    compress_lanes<2>({&first, &second}, {first_block.data(), second_block.data()});
    // Both outer messages must be built before the states are reset below, since they are made
    // from the inner results.
    const Block first_outer_block = digest_block(first);
    const Block second_outer_block = digest_block(second);
    first = initial_state;
    second = initial_state;
    compress_lanes<2>({&first, &second}, {first_outer_block.data(), second_outer_block.data()});
    return {digest_of(first), digest_of(second)};
}

// The precomputed rounds go unused here: each header runs all 64 rounds from the midstate, with
// the same digests as a result.
void double_hash_header_batch(const State& midstate, const State& /*nonce_rounds*/,
                              std::span<const std::uint8_t, block_size> last_block,
                              std::uint32_t first_nonce, std::span<Digest, batch_size> digests) {
    // Stepping by two needs an even batch_size, or the last turn would write past the span.
    // digests[k] belongs to first_nonce + k.
    for (std::uint32_t pair = 0; pair < batch_size; pair += 2) {
        const auto digest_pair = double_hash_header_pair(midstate, last_block, first_nonce + pair,
                                                         first_nonce + pair + 1);
        digests[pair] = digest_pair[0];
        digests[pair + 1] = digest_pair[1];
    }
}

}  // namespace talyx::primitives::sha256::detail::portable
