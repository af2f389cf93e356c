/*
 * Turns labelled messages into STROBE operations and draws challenges from the resulting state.
 * Prover and verifier must make the same calls with the same labels, lengths and order, since each
 * call changes every later challenge.
 */
#include "transcript/transcript.hpp"

#include <array>

#include "transcript/ascii.hpp"

namespace talyx::crypto::transcript {

namespace {

std::array<std::uint8_t, 4> le32(std::size_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

}  // namespace

Transcript::Transcript(std::string_view label) : strobe_(ascii_bytes("Merlin v1.0")) {
    append_message("dom-sep", ascii_bytes(label));
}

void Transcript::append_message(std::string_view label, std::span<const std::uint8_t> message) {
    strobe_.meta_ad(ascii_bytes(label), false);
    // Passing true continues the label's operation, so label and length share one header. An
    // 8-byte message adds 08 00 00 00, which fixes where the message ends.
    strobe_.meta_ad(le32(message.size()), true);
    strobe_.ad(message, false);
}

void Transcript::append_u64(std::string_view label, std::uint64_t value) {
    std::array<std::uint8_t, 8> bytes{};
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    append_message(label, bytes);
}

void Transcript::challenge_bytes(std::string_view label, std::span<std::uint8_t> out) {
    strobe_.meta_ad(ascii_bytes(label), false);
    // The requested length is absorbed before output is drawn, so asking for 32 bytes does not
    // give the first half of a 64-byte challenge.
    strobe_.meta_ad(le32(out.size()), true);
    strobe_.prf(out);
}

ristretto::Scalar Transcript::challenge_scalar(std::string_view label) {
    std::array<std::uint8_t, 64> wide{};
    challenge_bytes(label, wide);
    return ristretto::Scalar::reduce_wide(wide);
}

}  // namespace talyx::crypto::transcript
