/*
 * Splits an encoded range proof into its 32-byte items. The length is settled first, which fixes
 * the number of rounds and keeps every later read and write in bounds. Scalars are then checked,
 * while points are only copied, so a point that does not decode still parses.
 */
#include "confidential/proof_layout.hpp"

#include <algorithm>

namespace talyx::crypto::confidential {

namespace {

constexpr std::size_t kItem = 32;
constexpr std::size_t kHeadItems = 7;

}  // namespace

std::optional<ParsedProof> parse_proof(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % kItem != 0 || bytes.size() < kHeadItems * kItem) {
        return std::nullopt;
    }
    // A proof for one value has 672 bytes, or 21 items: 14 remain after the head, and (14 - 2) / 2
    // gives 6 rounds.
    const std::size_t ipp_items = bytes.size() / kItem - kHeadItems;
    // The test against 2 must come first, as the unsigned subtraction after it would wrap. The
    // limit on rounds protects the fixed L and R arrays.
    if (ipp_items < 2 || ipp_items % 2 != 0 || (ipp_items - 2) / 2 > kMaxRounds) {
        return std::nullopt;
    }
    auto item = [&](std::size_t index) {
        Bytes32 out{};
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(index * kItem), kItem, out.begin());
        return out;
    };
    // Refusing unreduced scalars leaves one accepted encoding for each scalar value.
    auto scalar = [&](std::size_t index) { return ristretto::Scalar::from_canonical(item(index)); };

    ParsedProof proof{};
    proof.A = item(0);
    proof.S = item(1);
    proof.T1 = item(2);
    proof.T2 = item(3);
    proof.rounds = (ipp_items - 2) / 2;
    for (std::size_t i = 0; i < proof.rounds; ++i) {
        proof.L[i] = item(kHeadItems + 2 * i);
        proof.R[i] = item(kHeadItems + 2 * i + 1);
    }
    const auto t_x = scalar(4);
    const auto t_x_blinding = scalar(5);
    const auto e_blinding = scalar(6);
    const auto a = scalar(kHeadItems + 2 * proof.rounds);
    const auto b = scalar(kHeadItems + 2 * proof.rounds + 1);
    if (!t_x || !t_x_blinding || !e_blinding || !a || !b) {
        return std::nullopt;
    }
    proof.t_x = *t_x;
    proof.t_x_blinding = *t_x_blinding;
    proof.e_blinding = *e_blinding;
    proof.a = *a;
    proof.b = *b;
    return proof;
}

}  // namespace talyx::crypto::confidential
