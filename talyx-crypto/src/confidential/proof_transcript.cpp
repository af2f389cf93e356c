/*
 * Recomputes the challenges of a range proof by absorbing its fields in the prover's order. Each
 * challenge depends on everything appended before it, so the labels, sizes and order are part of
 * the protocol: change one and valid proofs stop verifying.
 */
#include "confidential/proof_transcript.hpp"

#include <algorithm>

#include "confidential/generators.hpp"
#include "transcript/ascii.hpp"
#include "transcript/transcript.hpp"

namespace talyx::crypto::confidential {

namespace {

// Ristretto encodes the identity as 32 zero bytes, so this needs no decoding.
bool is_zero_bytes(const Bytes32& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

std::optional<Challenges> replay_transcript(const ParsedProof& proof,
                                            std::span<const Bytes32> value_commitments,
                                            std::string_view label) {
    transcript::Transcript t(label);
    t.append_message("dom-sep", transcript::ascii_bytes("rangeproof v1"));
    t.append_u64("n", kBitsPerValue);
    // The size counts the padded list, so the padding entries are bound into the challenges as
    // well.
    t.append_u64("m", value_commitments.size());
    for (const Bytes32& v : value_commitments) {
        t.append_message("V", v);
    }
    // The identity is refused for every prover point except the value commitments.
    bool any_identity = false;
    auto append_point = [&](std::string_view point_label, const Bytes32& point) {
        any_identity = any_identity || is_zero_bytes(point);
        t.append_message(point_label, point);
    };
    Challenges c{};
    append_point("A", proof.A);
    append_point("S", proof.S);
    // A and S must be absorbed before y and z are drawn, T1 and T2 before x, and each L and R
    // before its u. Otherwise a prover could pick those points knowing the challenge.
    c.y = t.challenge_scalar("y");
    c.z = t.challenge_scalar("z");
    append_point("T_1", proof.T1);
    append_point("T_2", proof.T2);
    c.x = t.challenge_scalar("x");
    t.append_message("t_x", proof.t_x.to_bytes());
    t.append_message("t_x_blinding", proof.t_x_blinding.to_bytes());
    t.append_message("e_blinding", proof.e_blinding.to_bytes());
    c.w = t.challenge_scalar("w");
    t.append_message("dom-sep", transcript::ascii_bytes("ipp v1"));
    // This is the length of the whole inner-product vector, unlike the first "n", which is the
    // bits per value: two commitments give 128 here.
    t.append_u64("n", kBitsPerValue * value_commitments.size());
    for (std::size_t i = 0; i < proof.rounds; ++i) {
        append_point("L", proof.L[i]);
        append_point("R", proof.R[i]);
        c.u[i] = t.challenge_scalar("u");
    }
    if (any_identity) {
        return std::nullopt;
    }
    return c;
}

}  // namespace talyx::crypto::confidential
