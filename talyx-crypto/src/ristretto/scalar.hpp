#pragma once

// Integers modulo l = 2^252 + 27742317777372353535851937790883648493, the order of the
// Ristretto255 group, held fully reduced in five 52-bit limbs.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace talyx::crypto::ristretto {

struct Scalar {
    std::uint64_t v[5];

    static Scalar zero() { return Scalar{{0, 0, 0, 0, 0}}; }
    static Scalar one() { return Scalar{{1, 0, 0, 0, 0}}; }
    static Scalar from_u64(std::uint64_t value);
    // The little-endian integer reduced modulo l.
    static Scalar reduce(std::span<const std::uint8_t, 32> bytes);
    static Scalar reduce_wide(std::span<const std::uint8_t, 64> bytes);
    // Only an encoding below l with bit 255 clear is accepted.
    static std::optional<Scalar> from_canonical(std::span<const std::uint8_t, 32> bytes);

    std::array<std::uint8_t, 32> to_bytes() const;
    bool is_zero() const;
    bool operator==(const Scalar&) const = default;
};

Scalar operator+(const Scalar& a, const Scalar& b);
Scalar operator-(const Scalar& a, const Scalar& b);
Scalar operator-(const Scalar& a);
Scalar operator*(const Scalar& a, const Scalar& b);
Scalar invert(const Scalar& a);

// A scalar held as a * 2^260 mod l (Montgomery form): a product with it needs one reduction
// instead of two, which matters in the per-generator loops of verification.
struct MontgomeryScalar {
    Scalar value;
};
MontgomeryScalar to_montgomery(const Scalar& a);
Scalar operator*(const Scalar& a, const MontgomeryScalar& b);
MontgomeryScalar operator*(const MontgomeryScalar& a, const MontgomeryScalar& b);
// Inverts every element in place with one inversion; all elements must be nonzero.
void batch_invert(std::span<Scalar> values);

}  // namespace talyx::crypto::ristretto
