/*
 * Runs a duplex over the Keccak state: input is XORed into the first 166 bytes and output is read
 * from the same place, with a permutation whenever they are used up. Each new operation starts
 * with a two-byte header, and pos_ carries on from one call to the next, so output depends on all
 * earlier operations and their order.
 */
#include "transcript/strobe128.hpp"

#include <array>
#include <bit>

namespace talyx::crypto::transcript {

namespace {

constexpr std::uint8_t kFlagI = 0x01;
constexpr std::uint8_t kFlagA = 0x02;
constexpr std::uint8_t kFlagC = 0x04;
constexpr std::uint8_t kFlagM = 0x10;
constexpr std::uint8_t kFlagK = 0x20;

}  // namespace

Strobe128::Strobe128(std::span<const std::uint8_t> protocol_label) {
    static constexpr std::array<std::uint8_t, 18> kInit = {
        1, 168, 1, 0, 1, 96, 'S', 'T', 'R', 'O', 'B', 'E', 'v', '1', '.', '0', '.', '2'};
    for (std::size_t i = 0; i < kInit.size(); ++i) {
        byte(i) = kInit[i];
    }
    keccak_f1600(state_);
    meta_ad(protocol_label, false);
}

// Byte i of the state in the little-endian view of its lanes.
static_assert(std::endian::native == std::endian::little);

std::uint8_t& Strobe128::byte(std::size_t index) {
    return reinterpret_cast<std::uint8_t*>(state_.data())[index];
}

void Strobe128::run_f() {
    // When a block has just filled, pos_ is 166 here, so these writes reach bytes 166 and 167,
    // beyond the rate but inside the state.
    byte(pos_) ^= static_cast<std::uint8_t>(pos_begin_);
    byte(pos_ + 1) ^= 0x04;
    byte(kRate + 1) ^= 0x80;
    keccak_f1600(state_);
    pos_ = 0;
    pos_begin_ = 0;
}

void Strobe128::absorb(std::span<const std::uint8_t> data) {
    for (std::uint8_t value : data) {
        byte(pos_) ^= value;
        if (++pos_ == kRate) {
            run_f();
        }
    }
}

void Strobe128::squeeze(std::span<std::uint8_t> out) {
    for (std::uint8_t& value : out) {
        value = byte(pos_);
        byte(pos_) = 0;
        if (++pos_ == kRate) {
            run_f();
        }
    }
}

void Strobe128::begin_op(std::uint8_t flags, bool more) {
    if (more) {
        return;
    }
    // pos_begin_ counts from 1, with 0 for an operation begun in an earlier block. It is set
    // before absorbing because the header itself may fill the block, and run_f then resets it.
    const auto old_begin = static_cast<std::uint8_t>(pos_begin_);
    pos_begin_ = pos_ + 1;
    absorb(std::array<std::uint8_t, 2>{old_begin, flags});
    // At pos_ 0 the header has just triggered a permutation, so a second one is not needed.
    if ((flags & (kFlagC | kFlagK)) != 0 && pos_ != 0) {
        run_f();
    }
}

void Strobe128::meta_ad(std::span<const std::uint8_t> data, bool more) {
    begin_op(kFlagM | kFlagA, more);
    absorb(data);
}

void Strobe128::ad(std::span<const std::uint8_t> data, bool more) {
    begin_op(kFlagA, more);
    absorb(data);
}

void Strobe128::prf(std::span<std::uint8_t> out) {
    begin_op(kFlagI | kFlagA | kFlagC, false);
    squeeze(out);
}

}  // namespace talyx::crypto::transcript
