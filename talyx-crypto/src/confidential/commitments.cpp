/*
 * Builds Pedersen commitments and does arithmetic on them in their encoded form. commit() forms
 * its point from the two fixed-base generator tables. The sum and difference functions decode
 * their inputs to Ristretto points, combine them and encode the result, stopping at the first
 * input that does not decode. The result commits to the sum or difference of the values, under the
 * sum or difference of the blindings.
 */
#include <talyx/crypto/confidential.hpp>
#include <talyx/runtime/secure_buffer.hpp>

#include "confidential/generators.hpp"
#include "ristretto/msm.hpp"
#include "ristretto/ristretto.hpp"

namespace talyx::crypto::confidential {

namespace {

std::expected<ristretto::Point, ConfidentialError> decode_commitment(const Commitment& bytes) {
    const auto point = ristretto::decode(bytes);
    if (!point) {
        return std::unexpected(confidential_error::CommitmentDeserialization{});
    }
    return *point;
}

}  // namespace

Scalar::~Scalar() {
    wipe();
}

void Scalar::wipe() {
    runtime::secure_wipe(bytes_.data(), bytes_.size());
}

// Accepts any 32 bytes: a number at or above the group order is reduced, so two inputs that differ
// by the order give the same scalar.
Scalar scalar_from_bytes(std::span<const std::uint8_t, 32> bytes) {
    Scalar scalar;
    scalar.bytes_ = ristretto::Scalar::reduce(bytes).to_bytes();
    return scalar;
}

Commitment commit(std::uint64_t value, const Scalar& blinding) {
    ristretto::MultiScalarMul msm;
    msm.add(ristretto::Scalar::from_u64(value), value_generator_table());
    msm.add(ristretto::Scalar::reduce(blinding.bytes()), blinding_generator_table());
    return ristretto::encode(msm.evaluate());
}

std::expected<Commitment, ConfidentialError> add_commitments(const Commitment& a,
                                                             const Commitment& b) {
    TALYX_TRY(const ristretto::Point left, decode_commitment(a));
    TALYX_TRY(const ristretto::Point right, decode_commitment(b));
    return ristretto::encode(left + right);
}

std::expected<Commitment, ConfidentialError> subtract_commitments(const Commitment& a,
                                                                  const Commitment& b) {
    TALYX_TRY(const ristretto::Point left, decode_commitment(a));
    TALYX_TRY(const ristretto::Point right, decode_commitment(b));
    // Values subtract modulo the group order and nothing here notices a negative result: a
    // commitment to 3 minus one to 5 commits to the order minus 2.
    return ristretto::encode(left - right);
}

std::expected<Commitment, ConfidentialError> sum_commitments(
    std::span<const Commitment> commitments) {
    // Starting from the identity makes an empty list give the identity encoding, not an error.
    ristretto::Point sum = ristretto::Point::identity();
    for (const Commitment& commitment : commitments) {
        TALYX_TRY(const ristretto::Point point, decode_commitment(commitment));
        sum = sum + point;
    }
    return ristretto::encode(sum);
}

}  // namespace talyx::crypto::confidential
