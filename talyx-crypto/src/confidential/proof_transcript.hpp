#pragma once

// The prover's Fiat-Shamir transcript, replayed by the verifier to recover the challenges.

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "confidential/proof_layout.hpp"
#include "ristretto/scalar.hpp"

namespace talyx::crypto::confidential {

struct Challenges {
    ristretto::Scalar y, z, x, w;
    std::array<ristretto::Scalar, kMaxRounds> u;
};

// Empty when A, S, T1, T2 or any L_i, R_i is the identity encoding; value commitments may be.
std::optional<Challenges> replay_transcript(const ParsedProof& proof,
                                            std::span<const Bytes32> value_commitments,
                                            std::string_view label);

}  // namespace talyx::crypto::confidential
