/*
 * Runs one Keccak sponge as a stream: input is xored into the first rate_ bytes of the state, and
 * output is later read from those same bytes. Both phases share position_, the byte offset in the
 * current block. The first squeeze pads the input and sets squeezing_, after which only reset()
 * permits absorbing again.
 */
#include <cassert>
#include <cstring>

#include <talyx/crypto/keccak.hpp>
#include <talyx/runtime/secure_buffer.hpp>

#include "keccak/lanes.hpp"

namespace talyx::crypto {

KeccakSponge::KeccakSponge(std::size_t rate_bytes, std::uint8_t domain_suffix)
    : rate_(rate_bytes), suffix_(domain_suffix) {
    assert(rate_bytes > 0 && rate_bytes < 200 && rate_bytes % 8 == 0);
}

KeccakSponge::~KeccakSponge() {
    runtime::secure_wipe(state_.data(), sizeof(state_));
}

void KeccakSponge::reset() {
    runtime::secure_wipe(state_.data(), sizeof(state_));
    position_ = 0;
    squeezing_ = false;
}

void KeccakSponge::absorb(std::span<const std::uint8_t> data) {
    assert(!squeezing_);
    const std::uint8_t* in = data.data();
    std::size_t remaining = data.size();
    // Bytes up to the next lane boundary, one at a time.
    while (remaining > 0 && position_ % 8 != 0) {
        xor_byte(state_, position_++, *in++);
        --remaining;
        if (position_ == rate_) {
            keccak_f1600(state_);
            position_ = 0;
        }
    }
    // Whole lanes.
    while (remaining >= 8) {
        // position_ and rate_ are both multiples of 8 here, so a lane never straddles two blocks.
        state_[position_ / 8] ^= load_le64(in);
        in += 8;
        remaining -= 8;
        position_ += 8;
        if (position_ == rate_) {
            keccak_f1600(state_);
            position_ = 0;
        }
    }
    // At most 7 bytes are left, starting on a lane boundary below rate_, so they cannot fill the
    // block.
    while (remaining > 0) {
        xor_byte(state_, position_++, *in++);
        --remaining;
    }
}

void KeccakSponge::finish_absorbing() {
    // position_ < rate_ always holds here: a full block is permuted as soon as it fills.
    xor_byte(state_, position_, suffix_);
    // If position_ is rate_ - 1, both xors hit one byte: suffix 0x1f gives 0x9f.
    xor_byte(state_, rate_ - 1, 0x80);
    keccak_f1600(state_);
    position_ = 0;
    squeezing_ = true;
}

void KeccakSponge::squeeze(std::span<std::uint8_t> out) {
    if (!squeezing_) {
        finish_absorbing();
    }
    std::uint8_t* dst = out.data();
    std::size_t remaining = out.size();
    while (remaining > 0) {
        // Permuting waits until more output is wanted, so a read may end with position_ equal to
        // rate_.
        if (position_ == rate_) {
            keccak_f1600(state_);
            position_ = 0;
        }
        if (position_ % 8 == 0 && remaining >= 8) {
            store_le64(dst, state_[position_ / 8]);
            dst += 8;
            remaining -= 8;
            position_ += 8;
        } else {
            *dst++ = read_byte(state_, position_++);
            --remaining;
        }
    }
}

}  // namespace talyx::crypto
