/*
 * Decodes range proof records and verifies one proof or many. verify() wraps itself in a list of
 * one and calls verify_range_proofs(), which prepares each proof, adds it to a per-thread batch
 * and settles them all with one final check. Preparing means checking the count, parsing the bytes
 * and padding the commitments. Every failure gives the same error, so the caller does not learn
 * which proof or step failed.
 */
#include <algorithm>
#include <array>
#include <bit>

#include <talyx/crypto/range_proof.hpp>
#include <talyx/primitives/record/reader.hpp>

#include "confidential/generators.hpp"
#include "confidential/proof_layout.hpp"
#include "confidential/range_proof_batch.hpp"

namespace talyx::crypto {

namespace {

using confidential::Bytes32;

// Starts each transcript, so the prover must use exactly this label for its challenges to match.
constexpr std::string_view kTranscriptLabel = "talyx-range-proof-v1";

// The public limit sizes the padded commitment array and must not pass the number of parties that
// have generator tables.
static_assert(TalyxRangeProof::kMaxAggregatedValues == confidential::kMaxParties);

ConfidentialError verification_failed() {
    return confidential_error::RangeProofVerification{};
}

// The proof, checked against count, and its commitments padded with identities to a power of
// two: what one proof contributes to a batch.
struct PreparedProof {
    confidential::ParsedProof parsed;
    std::array<Bytes32, confidential::kMaxParties> commitments;
    std::size_t party_count;

    std::span<const Bytes32> value_commitments() const {
        return std::span(commitments.data(), party_count);
    }
};

std::expected<PreparedProof, ConfidentialError> prepare(
    const TalyxRangeProof& proof, std::span<const confidential::Commitment> commitments,
    std::uint64_t count) {
    // Bounding count here also keeps bit_ceil below within range, whatever number the record
    // carried.
    if (count != proof.n_outputs() || count > TalyxRangeProof::kMaxAggregatedValues) {
        return std::unexpected(verification_failed());
    }
    // Counts of 3 and 4 give 4, and 5 gives 8. A count of 0 becomes 1, a proof over a single
    // identity commitment.
    const auto m = static_cast<std::size_t>(std::bit_ceil(std::max<std::uint64_t>(count, 1)));
    // More commitments than the proof covers cannot all be bound by it.
    if (commitments.size() > m) {
        return std::unexpected(verification_failed());
    }
    auto parsed = confidential::parse_proof(proof.proof_bytes());
    if (!parsed) {
        return std::unexpected(verification_failed());
    }
    // The empty initialiser zeroes the commitments, and zero bytes encode the identity, so entries
    // the copy does not reach are already valid padding. The identity commits to 0 with blinding
    // 0, which is in range.
    PreparedProof prepared{*parsed, {}, m};
    std::copy(commitments.begin(), commitments.end(), prepared.commitments.begin());
    return prepared;
}

// Buffers reused across calls on the same thread.
confidential::RangeProofBatch& thread_batch() {
    // Clearing on entry, not on exit, matters because a failed call returns early and leaves its
    // queued terms behind.
    thread_local confidential::RangeProofBatch batch;
    batch.clear();
    return batch;
}

}  // namespace

std::expected<TalyxRangeProof, ConfidentialError> TalyxRangeProof::from_bytes(
    std::span<const std::uint8_t> record) {
    primitives::record::Reader reader(record);
    auto proof_bytes = reader.byte_list();
    if (!proof_bytes) {
        return std::unexpected(verification_failed());
    }
    // Only decoded here: the number is held against the caller's count and the limit in prepare().
    const auto n_outputs = reader.varint64();
    if (!n_outputs) {
        return std::unexpected(verification_failed());
    }
    return TalyxRangeProof(std::move(*proof_bytes), *n_outputs);
}

std::expected<void, ConfidentialError> TalyxRangeProof::verify(
    std::span<const confidential::Commitment> commitments, std::uint64_t count) const {
    const RangeProofCheck check{*this, commitments, count};
    return verify_range_proofs(std::span(&check, 1));
}

std::expected<void, ConfidentialError> verify_range_proofs(
    std::span<const RangeProofCheck> checks) {
    auto& batch = thread_batch();
    // Scaling both equations of a lone proof by one factor changes nothing, so the first weight
    // can be 1. With several proofs each needs its own random weights, or an error in one could
    // cancel an error in another.
    const bool single = checks.size() == 1;
    for (const RangeProofCheck& check : checks) {
        TALYX_TRY(const auto prepared, prepare(check.proof, check.commitments, check.count));
        // A single proof needs only the relative weight of its two equations.
        const confidential::ProofWeights weights{
            single ? ristretto::Scalar::one() : confidential::random_weight(),
            confidential::random_weight()};
        if (!batch.add(prepared.parsed, prepared.value_commitments(), kTranscriptLabel, weights)) {
            return std::unexpected(verification_failed());
        }
    }
    // An empty list reaches this with nothing queued; the sum is then the identity and the call
    // succeeds.
    if (!batch.check()) {
        return std::unexpected(verification_failed());
    }
    return {};
}

}  // namespace talyx::crypto
