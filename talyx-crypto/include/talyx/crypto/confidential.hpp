#pragma once

// Pedersen commitments C = v*H + r*G over Ristretto255: G is the standard base point, H the
// element derived from SHA3-512("talyx-pedersen-H-v1"). Commitments are 32-byte canonical
// encodings; 32 zero bytes encode the identity.

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include <talyx/crypto/confidential_error.hpp>

namespace talyx::crypto::confidential {

using Commitment = std::array<std::uint8_t, 32>;

// An integer modulo the group order, held as its canonical 32 bytes. Blindings are secret, so
// the bytes are wiped when the scalar goes away.
class Scalar {
  public:
    Scalar() = default;
    Scalar(const Scalar&) = default;
    Scalar& operator=(const Scalar&) = default;
    ~Scalar();

    const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }
    // Overwrites the value with zeros.
    void wipe();

    bool operator==(const Scalar&) const = default;

  private:
    friend Scalar scalar_from_bytes(std::span<const std::uint8_t, 32> bytes);
    std::array<std::uint8_t, 32> bytes_{};
};

// The little-endian integer reduced modulo the group order.
Scalar scalar_from_bytes(std::span<const std::uint8_t, 32> bytes);

// value*H + blinding*G. Not constant-time: meant for public values such as a zero blinding.
Commitment commit(std::uint64_t value, const Scalar& blinding);

std::expected<Commitment, ConfidentialError> add_commitments(const Commitment& a,
                                                             const Commitment& b);
std::expected<Commitment, ConfidentialError> subtract_commitments(const Commitment& a,
                                                                  const Commitment& b);
// The identity for an empty list.
std::expected<Commitment, ConfidentialError> sum_commitments(
    std::span<const Commitment> commitments);

}  // namespace talyx::crypto::confidential
