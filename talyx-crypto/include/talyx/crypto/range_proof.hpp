#pragma once

// Aggregated 64-bit range proofs over Ristretto255 Pedersen commitments, verified only.

#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include <talyx/crypto/confidential.hpp>
#include <talyx/crypto/confidential_error.hpp>

namespace talyx::crypto {

// The record carried in a confidential output: the proof bytes and the number of values they
// cover. Bytes after the two fields are ignored.
class TalyxRangeProof {
  public:
    // Aggregations beyond this many values are refused before any work is done.
    static constexpr std::uint64_t kMaxAggregatedValues = 64;

    TalyxRangeProof(std::vector<std::uint8_t> proof_bytes, std::uint64_t n_outputs)
        : proof_bytes_(std::move(proof_bytes)), n_outputs_(n_outputs) {}

    // Any decoding failure gives RangeProofVerification.
    static std::expected<TalyxRangeProof, ConfidentialError> from_bytes(
        std::span<const std::uint8_t> record);

    // Checks that the proof shows every commitment to hold a value in 0..2^64. The list is
    // padded with identity commitments to the next power of two of count. Fails when count
    // differs from n_outputs or exceeds kMaxAggregatedValues, and when there are more
    // commitments than that power of two.
    std::expected<void, ConfidentialError> verify(
        std::span<const confidential::Commitment> commitments, std::uint64_t count) const;

    const std::vector<std::uint8_t>& proof_bytes() const { return proof_bytes_; }
    std::uint64_t n_outputs() const { return n_outputs_; }

  private:
    std::vector<std::uint8_t> proof_bytes_;
    std::uint64_t n_outputs_;
};

struct RangeProofCheck {
    const TalyxRangeProof& proof;
    std::span<const confidential::Commitment> commitments;
    std::uint64_t count;
};

// Verifies several proofs with one multi-scalar multiplication, each weighted by a random
// scalar. Gives RangeProofVerification when any of them fails, as verify() would.
std::expected<void, ConfidentialError> verify_range_proofs(std::span<const RangeProofCheck> checks);

}  // namespace talyx::crypto
