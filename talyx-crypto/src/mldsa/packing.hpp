#pragma once

// The encodings of FIPS 204 (section 7.2): public key, secret key, signature and w1. Bits are
// packed little-endian, coefficient 0 first. Only the hint decoding can fail.

#include <cstdint>
#include <numeric>
#include <span>

#include "mldsa/poly.hpp"

namespace talyx::crypto::mldsa {

// BitPack / SimpleBitPack of one polynomial: each coefficient a_i is written as the `Bits`-bit
// field offset - a_i (BitPack) or, with Form::plain, as a_i itself (SimpleBitPack).
enum class Form { plain, from_offset };

// The coefficients are handled in groups that fill a whole number of bytes (two of 20 bits,
// eight of 13 bits, ...), so that the compiler unrolls each group into fixed shifts.
template <int Bits>
inline constexpr std::size_t kGroupSize = 8 / std::gcd(Bits, 8);

template <int Bits>
void pack_bits(std::span<std::uint8_t, packed_bytes(Bits)> out, const Poly& a, Form form,
               std::int32_t offset = 0) {
    constexpr std::size_t kGroup = kGroupSize<Bits>;
    constexpr std::uint32_t kMask = (1u << Bits) - 1;
    std::size_t at = 0;
    for (std::size_t first = 0; first < kN; first += kGroup) {
        std::uint64_t accumulator = 0;
        int filled = 0;
        for (std::size_t k = 0; k < kGroup; ++k) {
            const std::int32_t coefficient = a.coeffs[first + k];
            const std::int32_t field =
                form == Form::from_offset ? offset - coefficient : coefficient;
            accumulator |= std::uint64_t{static_cast<std::uint32_t>(field) & kMask} << filled;
            filled += Bits;
            while (filled >= 8) {
                out[at++] = static_cast<std::uint8_t>(accumulator);
                accumulator >>= 8;
                filled -= 8;
            }
        }
    }
}

// The inverse of pack_bits: BitUnpack / SimpleBitUnpack.
template <int Bits>
void unpack_bits(Poly& a, std::span<const std::uint8_t, packed_bytes(Bits)> in, Form form,
                 std::int32_t offset = 0) {
    constexpr std::size_t kGroup = kGroupSize<Bits>;
    constexpr std::uint32_t kMask = (1u << Bits) - 1;
    std::size_t at = 0;
    for (std::size_t first = 0; first < kN; first += kGroup) {
        std::uint64_t accumulator = 0;
        int filled = 0;
        for (std::size_t k = 0; k < kGroup; ++k) {
            while (filled < Bits) {
                accumulator |= std::uint64_t{in[at++]} << filled;
                filled += 8;
            }
            const auto field = static_cast<std::int32_t>(accumulator & kMask);
            accumulator >>= Bits;
            filled -= Bits;
            a.coeffs[first + k] = form == Form::from_offset ? offset - field : field;
        }
    }
}

// pkEncode / pkDecode: rho followed by t1 in 10-bit fields.
void encode_public_key(std::span<std::uint8_t, kPublicKeyBytes> out,
                       std::span<const std::uint8_t, kRhoBytes> rho, const PolyVec<kK>& t1);
void decode_public_key(std::span<std::uint8_t, kRhoBytes> rho, PolyVec<kK>& t1,
                       std::span<const std::uint8_t, kPublicKeyBytes> in);

struct SecretKeyParts {
    std::span<std::uint8_t, kRhoBytes> rho;
    std::span<std::uint8_t, kKeyBytes> key;
    std::span<std::uint8_t, kTrBytes> tr;
    PolyVec<kL>& s1;
    PolyVec<kK>& s2;
    PolyVec<kK>& t0;
};

// skEncode / skDecode. The secret key is trusted input, so decoding checks nothing (as in FIPS
// 204).
void encode_secret_key(std::span<std::uint8_t, kSecretKeyBytes> out,
                       std::span<const std::uint8_t, kRhoBytes> rho,
                       std::span<const std::uint8_t, kKeyBytes> key,
                       std::span<const std::uint8_t, kTrBytes> tr, const PolyVec<kL>& s1,
                       const PolyVec<kK>& s2, const PolyVec<kK>& t0);
void decode_secret_key(const SecretKeyParts& parts,
                       std::span<const std::uint8_t, kSecretKeyBytes> in);

// w1Encode: the high parts in 4-bit fields.
void encode_w1(std::span<std::uint8_t, kW1PackedBytes> out, const PolyVec<kK>& w1);

// sigEncode: c-tilde, z (coefficients in (-gamma1, gamma1]) and the hint bits (at most omega).
void encode_signature(std::span<std::uint8_t, kSignatureBytes> out,
                      std::span<const std::uint8_t, kCTildeBytes> c_tilde, const PolyVec<kL>& z,
                      const PolyVec<kK>& hint);

// sigDecode: false when the hint part is malformed (HintBitUnpack gives no value): a count
// that decreases or exceeds omega, indices that do not strictly increase within a polynomial,
// or a non-zero unused index byte.
bool decode_signature(std::span<std::uint8_t, kCTildeBytes> c_tilde, PolyVec<kL>& z,
                      PolyVec<kK>& hint, std::span<const std::uint8_t, kSignatureBytes> in);

}  // namespace talyx::crypto::mldsa
