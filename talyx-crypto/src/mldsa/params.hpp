/*
 * Fixes the ring, rounding and encoding sizes at compile time, so array and span lengths elsewhere
 * derive from these constants, and a change that alters the length of a key or signature stops the
 * build at the closing assertions.
 */
#pragma once

// The ML-DSA-87 parameter set of FIPS 204 (Table 1) and the sizes that follow from it.

#include <cstddef>
#include <cstdint>

namespace talyx::crypto::mldsa {

inline constexpr std::size_t kN = 256;
inline constexpr std::int32_t kQ = 8380417;
inline constexpr int kD = 13;
inline constexpr int kTau = 60;
inline constexpr std::int32_t kGamma1 = 1 << 19;
// Equals 261888. The decompose_one kernel hard-codes its multiply-shift and its mask of 15 for
// this divisor, so another value needs another kernel.
inline constexpr std::int32_t kGamma2 = (kQ - 1) / 32;
inline constexpr std::size_t kK = 8;
inline constexpr std::size_t kL = 7;
inline constexpr std::int32_t kEta = 2;
// Bounds the coefficients of a challenge times a secret: 60 terms of size at most 2 add up to at
// most 120.
inline constexpr std::int32_t kBeta = kTau * kEta;
inline constexpr std::size_t kOmega = 75;

inline constexpr std::size_t kSeedBytes = 32;
inline constexpr std::size_t kRhoBytes = 32;
inline constexpr std::size_t kRhoPrimeBytes = 64;
inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kTrBytes = 64;
inline constexpr std::size_t kMuBytes = 64;
inline constexpr std::size_t kRandomnessBytes = 32;
inline constexpr std::size_t kCTildeBytes = 64;  // lambda / 4

// Bit widths of the packed polynomials.
inline constexpr int kT1Bits = 10;  // bitlen(q - 1) - d
inline constexpr int kT0Bits = kD;
inline constexpr int kEtaBits = 3;  // bitlen(2 * eta)
inline constexpr int kZBits = 20;   // 1 + bitlen(gamma1 - 1)
inline constexpr int kW1Bits = 4;   // bitlen((q - 1) / (2 * gamma2) - 1)

// The division is exact for every whole width because kN / 8 is 32; 20 bits give 640 bytes.
inline constexpr std::size_t packed_bytes(int bits) {
    return kN * static_cast<std::size_t>(bits) / 8;
}

inline constexpr std::size_t kPublicKeyBytes = kRhoBytes + kK * packed_bytes(kT1Bits);
inline constexpr std::size_t kSecretKeyBytes = kRhoBytes + kKeyBytes + kTrBytes +
                                               (kL + kK) * packed_bytes(kEtaBits) +
                                               kK * packed_bytes(kT0Bits);
// 64 + 7 * 640 + 75 + 8 = 4627; the last two terms hold the hint positions and one running count
// per polynomial.
inline constexpr std::size_t kSignatureBytes =
    kCTildeBytes + kL * packed_bytes(kZBits) + kOmega + kK;
inline constexpr std::size_t kW1PackedBytes = kK * packed_bytes(kW1Bits);

static_assert(kPublicKeyBytes == 2592);
static_assert(kSecretKeyBytes == 4896);
static_assert(kSignatureBytes == 4627);

}  // namespace talyx::crypto::mldsa
