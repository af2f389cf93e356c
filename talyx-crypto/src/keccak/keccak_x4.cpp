#include "keccak/keccak_x4.hpp"

#include <algorithm>
#include <array>
#include <cassert>

#include <talyx/runtime/secure_buffer.hpp>

#include "cpu/backend.hpp"
#include "keccak/lanes.hpp"

namespace talyx::crypto::keccak_x4 {

// The vector permutations of all four or eight states (keccak_x4_avx512.cpp,
// keccak_x4_avx2.cpp).
void permute_avx512(std::span<KeccakState, 4> states);
void permute_avx512(std::span<KeccakState, 8> states);
void permute_avx2(std::span<KeccakState, 4> states);

void permute(std::span<KeccakState, 4> states, std::size_t live) {
    if (cpu::use_avx512()) {
        permute_avx512(states);
        return;
    }
    if (cpu::use_avx2()) {
        permute_avx2(states);
        return;
    }
    for (std::size_t j = 0; j < live; ++j) {
        keccak_f1600(states[j]);
    }
}

void permute(std::span<KeccakState, 8> states, std::size_t live) {
    if (live > 4 && cpu::use_avx512()) {
        permute_avx512(states);
        return;
    }
    permute(states.first<4>(), std::min<std::size_t>(live, 4));
    if (live > 4) {
        permute(states.last<4>(), live - 4);
    }
}

template <std::size_t Ways>
Shake<Ways>::Shake(std::size_t rate, std::size_t live) : rate_(rate), live_(live) {
    assert(rate % 8 == 0 && rate < 200 && live >= 1 && live <= Ways);
}

template <std::size_t Ways>
Shake<Ways>::~Shake() {
    runtime::secure_wipe(states_.data(), sizeof(states_));
}

template <std::size_t Ways>
void Shake<Ways>::absorb(const std::array<std::span<const std::uint8_t>, Ways>& inputs) {
    const std::size_t length = inputs[0].size();
    // Locals, since the stores to the states may alias the members.
    const std::size_t live = live_;
    const std::size_t rate = rate_;
    std::size_t at = 0;
    for (; length - at >= rate; at += rate) {
        for (std::size_t j = 0; j < live; ++j) {
            assert(inputs[j].size() == length);
            for (std::size_t lane = 0; lane < rate / 8; ++lane) {
                states_[j][lane] ^= load_le64(&inputs[j][at + 8 * lane]);
            }
        }
        permute(states_, live);
    }
    // The last partial block with the SHAKE suffix and the final padding bit, xored a lane at a
    // time (ML-DSA's seeds all end up here).
    std::array<std::uint8_t, 200> block;
    for (std::size_t j = 0; j < live; ++j) {
        block.fill(0);
        std::copy(inputs[j].begin() + static_cast<std::ptrdiff_t>(at), inputs[j].end(),
                  block.begin());
        block[length - at] ^= 0x1f;
        block[rate - 1] ^= 0x80;
        for (std::size_t lane = 0; lane < rate / 8; ++lane) {
            states_[j][lane] ^= load_le64(&block[8 * lane]);
        }
    }
    runtime::secure_wipe(block.data(), block.size());
}

template <std::size_t Ways>
void Shake<Ways>::squeeze_block(const std::array<std::span<std::uint8_t>, Ways>& out) {
    // Locals, since the stores through out may alias the members.
    const std::size_t live = live_;
    const std::size_t rate = rate_;
    permute(states_, live);
    for (std::size_t j = 0; j < live; ++j) {
        assert(out[j].size() >= rate);
        store_le64s(out[j].data(), states_[j].data(), rate / 8);
    }
}

template class Shake<4>;
template class Shake<8>;

}  // namespace talyx::crypto::keccak_x4
