/*
 * Turns keys, signatures and w1 between polynomial vectors and flat byte strings. Each encoder or
 * decoder walks its buffer once with a Cursor, so the order of the take calls is the byte layout,
 * and an encoder and its decoder must change together. Coefficient fields go through pack_bits and
 * unpack_bits, while the sparse hint has its own format of positions and counts. Only that hint
 * part is checked on decoding.
 */
#include "mldsa/packing.hpp"

#include <algorithm>

namespace talyx::crypto::mldsa {

namespace {

// Cuts a byte span into consecutive fixed-size pieces.
template <typename Byte>
class Cursor {
  public:
    explicit Cursor(std::span<Byte> bytes) : bytes_(bytes) {}

    template <std::size_t Size>
    std::span<Byte, Size> take() {
        // The fixed-size piece lets its length be matched at compile time, but nothing here checks
        // that Size bytes remain, so the sizes a function takes must add up to no more than its
        // buffer.
        auto piece = bytes_.subspan(at_).template first<Size>();
        at_ += Size;
        return piece;
    }

    std::size_t position() const { return at_; }

  private:
    std::span<Byte> bytes_;
    std::size_t at_ = 0;
};

template <std::size_t Size>
void copy_into(std::span<std::uint8_t, Size> out, std::span<const std::uint8_t, Size> in) {
    std::copy(in.begin(), in.end(), out.begin());
}

// Maps t0 coefficients onto unsigned 13-bit fields: with an offset of 4096, the coefficient 4096
// is stored as 0 and -4095 as 8191.
constexpr std::int32_t kT0Offset = 1 << (kD - 1);

}  // namespace

void encode_public_key(std::span<std::uint8_t, kPublicKeyBytes> out,
                       std::span<const std::uint8_t, kRhoBytes> rho, const PolyVec<kK>& t1) {
    Cursor<std::uint8_t> cursor(out);
    copy_into(cursor.take<kRhoBytes>(), rho);
    for (const Poly& poly : t1) {
        // Plain form masks without an offset, so coefficients must already be non-negative and fit
        // the field; higher bits would be dropped silently.
        pack_bits<kT1Bits>(cursor.take<packed_bytes(kT1Bits)>(), poly, Form::plain);
    }
}

void decode_public_key(std::span<std::uint8_t, kRhoBytes> rho, PolyVec<kK>& t1,
                       std::span<const std::uint8_t, kPublicKeyBytes> in) {
    Cursor<const std::uint8_t> cursor(in);
    copy_into(rho, cursor.take<kRhoBytes>());
    for (Poly& poly : t1) {
        unpack_bits<kT1Bits>(poly, cursor.take<packed_bytes(kT1Bits)>(), Form::plain);
    }
}

void encode_secret_key(std::span<std::uint8_t, kSecretKeyBytes> out,
                       std::span<const std::uint8_t, kRhoBytes> rho,
                       std::span<const std::uint8_t, kKeyBytes> key,
                       std::span<const std::uint8_t, kTrBytes> tr, const PolyVec<kL>& s1,
                       const PolyVec<kK>& s2, const PolyVec<kK>& t0) {
    Cursor<std::uint8_t> cursor(out);
    copy_into(cursor.take<kRhoBytes>(), rho);
    copy_into(cursor.take<kKeyBytes>(), key);
    copy_into(cursor.take<kTrBytes>(), tr);
    for (const Poly& poly : s1) {
        pack_bits<kEtaBits>(cursor.take<packed_bytes(kEtaBits)>(), poly, Form::from_offset, kEta);
    }
    for (const Poly& poly : s2) {
        pack_bits<kEtaBits>(cursor.take<packed_bytes(kEtaBits)>(), poly, Form::from_offset, kEta);
    }
    for (const Poly& poly : t0) {
        pack_bits<kT0Bits>(cursor.take<packed_bytes(kT0Bits)>(), poly, Form::from_offset,
                           kT0Offset);
    }
}

// The parts object is const, but its spans and references point at the caller's storage, which is
// what gets filled.
void decode_secret_key(const SecretKeyParts& parts,
                       std::span<const std::uint8_t, kSecretKeyBytes> in) {
    Cursor<const std::uint8_t> cursor(in);
    copy_into(parts.rho, cursor.take<kRhoBytes>());
    copy_into(parts.key, cursor.take<kKeyBytes>());
    copy_into(parts.tr, cursor.take<kTrBytes>());
    for (Poly& poly : parts.s1) {
        unpack_bits<kEtaBits>(poly, cursor.take<packed_bytes(kEtaBits)>(), Form::from_offset, kEta);
    }
    for (Poly& poly : parts.s2) {
        unpack_bits<kEtaBits>(poly, cursor.take<packed_bytes(kEtaBits)>(), Form::from_offset, kEta);
    }
    for (Poly& poly : parts.t0) {
        unpack_bits<kT0Bits>(poly, cursor.take<packed_bytes(kT0Bits)>(), Form::from_offset,
                             kT0Offset);
    }
}

void encode_w1(std::span<std::uint8_t, kW1PackedBytes> out, const PolyVec<kK>& w1) {
    Cursor<std::uint8_t> cursor(out);
    for (const Poly& poly : w1) {
        pack_bits<kW1Bits>(cursor.take<packed_bytes(kW1Bits)>(), poly, Form::plain);
    }
}

void encode_signature(std::span<std::uint8_t, kSignatureBytes> out,
                      std::span<const std::uint8_t, kCTildeBytes> c_tilde, const PolyVec<kL>& z,
                      const PolyVec<kK>& hint) {
    Cursor<std::uint8_t> cursor(out);
    copy_into(cursor.take<kCTildeBytes>(), c_tilde);
    for (const Poly& poly : z) {
        // Subtracting from gamma1 makes the field non-negative: z = gamma1 is stored as 0, and z =
        // 1 - gamma1 as 2 * gamma1 - 1.
        pack_bits<kZBits>(cursor.take<packed_bytes(kZBits)>(), poly, Form::from_offset, kGamma1);
    }
    // HintBitPack: the indices of the ones, then per polynomial the running count.
    auto hints = cursor.take<kOmega + kK>();
    // Unused index slots have to stay zero, because decode_signature rejects anything else there.
    std::fill(hints.begin(), hints.end(), std::uint8_t{0});
    std::size_t index = 0;
    for (std::size_t i = 0; i < kK; ++i) {
        for (std::size_t j = 0; j < kN; ++j) {
            if (hint[i].coeffs[j] != 0) {
                // The caller must pass at most kOmega ones in total, since a further index would
                // land on the count bytes.
                hints[index++] = static_cast<std::uint8_t>(j);
            }
        }
        // The count is cumulative: ones at 3 and 7, then none, then one at 1 give the indices 3,
        // 7, 1 and the counts 2, 2, 3.
        hints[kOmega + i] = static_cast<std::uint8_t>(index);
    }
}

// On false the outputs are already partly overwritten, c_tilde and z completely, so the caller
// must discard them.
bool decode_signature(std::span<std::uint8_t, kCTildeBytes> c_tilde, PolyVec<kL>& z,
                      PolyVec<kK>& hint, std::span<const std::uint8_t, kSignatureBytes> in) {
    Cursor<const std::uint8_t> cursor(in);
    copy_into(c_tilde, cursor.take<kCTildeBytes>());
    for (Poly& poly : z) {
        unpack_bits<kZBits>(poly, cursor.take<packed_bytes(kZBits)>(), Form::from_offset, kGamma1);
    }
    // HintBitUnpack with every check of FIPS 204 Algorithm 21.
    const auto hints = cursor.take<kOmega + kK>();
    std::size_t index = 0;
    for (std::size_t i = 0; i < kK; ++i) {
        hint[i].coeffs.fill(0);
        const std::size_t end = hints[kOmega + i];
        // Checked before the indices are read, which keeps the loop below inside the first kOmega
        // bytes.
        if (end < index || end > kOmega) {
            return false;
        }
        const std::size_t first = index;
        for (; index < end; ++index) {
            // Order matters only within one polynomial, so its first index may be smaller than the
            // previous polynomial's last. Equality fails too, which rules out duplicates.
            if (index > first && hints[index - 1] >= hints[index]) {
                return false;
            }
            hint[i].coeffs[hints[index]] = 1;
        }
    }
    // Together with the strict ordering, demanding zero padding leaves just one accepted encoding
    // for each hint.
    for (; index < kOmega; ++index) {
        if (hints[index] != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace talyx::crypto::mldsa
