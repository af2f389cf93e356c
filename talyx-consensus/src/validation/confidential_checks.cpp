/*
 * Checks the confidential part of a transaction in two stages. The first looks at the range proofs
 * and needs only the transaction; the second needs the input total and tests that inputs equal
 * outputs plus the balance commitment. check_confidential runs both in that order, and the order
 * matters because the first stage establishes that the balance commitment the second one
 * dereferences is present.
 */
#include "validation/confidential_checks.hpp"

#include <vector>

#include <fmt/format.h>

#include <talyx/crypto/confidential.hpp>
#include <talyx/crypto/range_proof.hpp>

namespace talyx::consensus::validation {

namespace confidential = crypto::confidential;

namespace {

ValidationError confidential_error(std::string text) {
    return validation_error::ConfidentialTx{std::move(text)};
}

}  // namespace

std::optional<std::pair<CheckPosition, ValidationError>> confidential_proof_failure(
    const primitives::Transaction& tx) {
    // The two rules for the whole transaction use index 0 with sub-steps 1 and 2; output i uses
    // index i + 1, which keeps the places distinct.
    if (tx.confidential_outputs.empty()) {
        return std::pair{
            CheckPosition{kConfidentialStep, 0, 1},
            confidential_error("confidential transaction has no confidential outputs")};
    }
    if (!tx.balance_commitment) {
        return std::pair{CheckPosition{kConfidentialStep, 0, 2},
                         confidential_error("confidential transaction missing balance commitment")};
    }

    // Sizes and decoding first, output by output; the proofs decoded before a failure are then
    // verified together, so that a bad proof earlier in the order is still the one reported.
    std::vector<crypto::TalyxRangeProof> proofs;
    // Held back rather than returned at once: if output 2 fails to decode but output 0 has a proof
    // that does not verify, output 0 is the one reported.
    std::optional<std::pair<CheckPosition, ValidationError>> decoding_failure;
    for (std::size_t i = 0; i < tx.confidential_outputs.size(); ++i) {
        const auto& bytes = tx.confidential_outputs[i].range_proof_bytes;
        CheckPosition position{kConfidentialStep, i + 1, 0};
        // Tested before decoding, so an oversized proof is never parsed. A proof of exactly
        // kMaxRangeProofSize goes through.
        if (bytes.size() > kMaxRangeProofSize) {
            decoding_failure.emplace(
                position, confidential_error(
                              fmt::format("output {}: range proof exceeds maximum size ({} > {})",
                                          i, bytes.size(), kMaxRangeProofSize)));
            break;
        }
        auto proof = crypto::TalyxRangeProof::from_bytes(bytes);
        if (!proof) {
            decoding_failure.emplace(
                position,
                confidential_error(fmt::format("output {}: range proof deserialization failed: {}",
                                               i, proof.error().message())));
            break;
        }
        proofs.push_back(std::move(*proof));
    }

    std::vector<crypto::RangeProofCheck> checks;
    checks.reserve(proofs.size());
    for (std::size_t i = 0; i < proofs.size(); ++i) {
        // Decoding stops at the first failure, so proofs is an unbroken prefix and proofs[i]
        // belongs to output i.
        checks.push_back({proofs[i], std::span(&tx.confidential_outputs[i].commitment, 1), 1});
    }
    // The batch gives one answer for all proofs, so after a failure each is verified alone to find
    // the first bad output.
    if (!crypto::verify_range_proofs(checks)) {
        for (std::size_t i = 0; i < checks.size(); ++i) {
            if (!proofs[i].verify(checks[i].commitments, 1)) {
                return std::pair{CheckPosition{kConfidentialStep, i + 1, 0},
                                 confidential_error(
                                     fmt::format("output {}: range proof verification failed", i))};
            }
        }
    }
    // Empty when everything decoded, otherwise the decoding failure, now known to have no bad
    // proof before it.
    return decoding_failure;
}

// tx.balance_commitment must be set, as it is dereferenced without a test;
// confidential_proof_failure has to pass first.
std::expected<void, ValidationError> check_balance(const primitives::Transaction& tx,
                                                   std::uint64_t input_total) {
    std::array<std::uint8_t, 32> zero{};
    confidential::Scalar blinding = confidential::scalar_from_bytes(zero);
    // Both commitments use the same blinding, so the subtraction cancels it and leaves a
    // commitment to the input total alone.
    auto inputs = confidential::subtract_commitments(confidential::commit(input_total, blinding),
                                                     confidential::commit(0, blinding));
    // Wiped before the result is looked at, so the error return clears it too.
    blinding.wipe();
    if (!inputs) {
        return std::unexpected(
            confidential_error("commitment arithmetic: " + inputs.error().message()));
    }
    std::vector<confidential::Commitment> commitments;
    commitments.reserve(tx.confidential_outputs.size());
    for (const auto& output : tx.confidential_outputs) {
        commitments.push_back(output.commitment);
    }
    auto outputs = confidential::sum_commitments(commitments);
    if (!outputs) {
        return std::unexpected(confidential_error("output sum: " + outputs.error().message()));
    }
    auto right = confidential::add_commitments(*outputs, *tx.balance_commitment);
    if (!right) {
        return std::unexpected(
            confidential_error("commitment arithmetic: " + right.error().message()));
    }
    // Amounts stay hidden, so the two sides are compared as commitments. With inputs of 100 and
    // outputs of 60 and 30, the balance commitment has to stand for the other 10 and offset the
    // outputs' blindings.
    if (*inputs != *right) {
        return std::unexpected(
            confidential_error("balance check failed: inputs \u2260 outputs + balance_commitment"));
    }
    return {};
}

std::expected<void, ValidationError> check_confidential(const primitives::Transaction& tx,
                                                        std::uint64_t input_total) {
    if (auto failure = confidential_proof_failure(tx)) {
        return std::unexpected(failure->second);
    }
    return check_balance(tx, input_total);
}

}  // namespace talyx::consensus::validation
