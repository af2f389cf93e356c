#pragma once

// Verification of aggregated range proofs by one multi-scalar multiplication. Each proof's two
// equations (the polynomial commitment check and the inner-product check) are weighted by the
// caller's scalars and added up; the sum is the identity when every proof holds, and otherwise
// only with negligible probability for random weights.

#include <span>
#include <string_view>
#include <vector>

#include "confidential/proof_layout.hpp"
#include "ristretto/msm.hpp"
#include "ristretto/scalar.hpp"

namespace talyx::crypto::confidential {

struct ProofWeights {
    ristretto::Scalar inner_product;  // weight of the inner-product equation
    ristretto::Scalar polynomial;     // weight of the polynomial commitment equation
};

// A uniformly random nonzero scalar.
ristretto::Scalar random_weight();

class RangeProofBatch {
  public:
    void clear();
    // Replays the transcript and queues the proof's terms. False when the proof fails before the
    // final check: wrong size for the number of commitments, an identity point, or a point that
    // does not decode.
    bool add(const ParsedProof& proof, std::span<const Bytes32> value_commitments,
             std::string_view transcript_label, const ProofWeights& weights);
    // True when every queued proof holds.
    bool check();

  private:
    ristretto::MultiScalarMul msm_;
    ristretto::Scalar value_generator_coefficient_ = ristretto::Scalar::zero();
    ristretto::Scalar blinding_generator_coefficient_ = ristretto::Scalar::zero();
    std::vector<ristretto::Scalar> g_coefficients_;
    std::vector<ristretto::Scalar> h_coefficients_;
    std::vector<ristretto::Scalar> s_;
};

}  // namespace talyx::crypto::confidential
