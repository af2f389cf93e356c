/*
 * Does arithmetic modulo l on five 52-bit limbs, least significant first. A product passes through
 * mul_wide, which forms nine double-width columns, and montgomery_reduce, which brings them back
 * to five limbs but also divides by 2^260; the constants kR and kRR cancel that division or add
 * the factor on purpose. Sums and differences end in sub_limbs, which lands them in [0, l).
 * Equality, is_zero and to_bytes rely on this full reduction, since it gives each value a single
 * limb pattern.
 */
#include "ristretto/scalar.hpp"

#include <vector>

namespace talyx::crypto::ristretto {

namespace {

using u128 = unsigned __int128;
constexpr std::uint64_t kMask52 = (std::uint64_t{1} << 52) - 1;
constexpr Scalar kL{
    {0x2631a5cf5d3edULL, 0xdea2f79cd6581ULL, 0x14def9ULL, 0x0ULL, 0x100000000000ULL}};
// 2^260 mod l and 2^520 mod l, to enter and leave the Montgomery domain.
constexpr Scalar kR{{0xf48bd6721e6edULL, 0x3bab5ac67e45aULL, 0xfffffeb35e51bULL, 0xfffffffffffffULL,
                     0xfffffffffffULL}};
constexpr Scalar kRR{{0x9d265e952d13bULL, 0xd63c715bea69fULL, 0x5be65cb687604ULL,
                      0x3dceec73d217fULL, 0x9411b7c309aULL}};
// -1/l mod 2^52
constexpr std::uint64_t kLFactor = 0x51da312547e1bULL;

// a - b, for a and b below 2l with a - b in (-l, l), brought into [0, l).
Scalar sub_limbs(const Scalar& a, const Scalar& b) {
    Scalar r{};
    std::uint64_t borrow = 0;
    // A difference that wraps has its top bit set, which the next limb takes as a borrow. For 0 -
    // 1 all five limbs become 2^52 - 1 with a borrow left over, so l is added; the carry out of
    // the last limb is dropped and l - 1 remains.
    for (int i = 0; i < 5; ++i) {
        borrow = a.v[i] - (b.v[i] + (borrow >> 63));
        r.v[i] = borrow & kMask52;
    }
    const std::uint64_t add_back = (borrow >> 63) != 0 ? kMask52 : 0;
    std::uint64_t carry = 0;
    for (int i = 0; i < 5; ++i) {
        carry = (carry >> 52) + r.v[i] + (kL.v[i] & add_back);
        r.v[i] = carry & kMask52;
    }
    return r;
}

// Column k collects the products with i + j = k and weighs 2^(52k). The fullest, z[4], adds five
// products below 2^104, so 128 bits leave room for what the reduction adds.
std::array<u128, 9> mul_wide(const Scalar& a, const Scalar& b) {
    std::array<u128, 9> z{};
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
            z[i + j] += static_cast<u128>(a.v[i]) * b.v[j];
        }
    }
    return z;
}

u128 product(std::uint64_t a, std::uint64_t b) {
    return static_cast<u128>(a) * b;
}

// One step of the reduction: the multiple of l that clears the low 52 bits of sum.
std::uint64_t clearing_multiple(u128 sum) {
    // As kLFactor is -1/l modulo 2^52, adding this multiple times l[0] makes the low 52 bits zero,
    // and the caller's shift by 52 loses nothing. Only those low bits matter, so sum may be cut to
    // 64 bits first.
    return (static_cast<std::uint64_t>(sum) * kLFactor) & kMask52;
}

// z / 2^260 mod l, for z below 2^260 * l. Limb 3 of l is zero, so its products are left out.
Scalar montgomery_reduce(const std::array<u128, 9>& z) {
    const auto& l = kL.v;
    const std::uint64_t n0 = clearing_multiple(z[0]);
    u128 carry = (z[0] + product(n0, l[0])) >> 52;
    const std::uint64_t n1 = clearing_multiple(carry + z[1] + product(n0, l[1]));
    carry = (carry + z[1] + product(n0, l[1]) + product(n1, l[0])) >> 52;
    u128 sum = carry + z[2] + product(n0, l[2]) + product(n1, l[1]);
    const std::uint64_t n2 = clearing_multiple(sum);
    carry = (sum + product(n2, l[0])) >> 52;
    sum = carry + z[3] + product(n1, l[2]) + product(n2, l[1]);
    const std::uint64_t n3 = clearing_multiple(sum);
    carry = (sum + product(n3, l[0])) >> 52;
    sum = carry + z[4] + product(n0, l[4]) + product(n2, l[2]) + product(n3, l[1]);
    const std::uint64_t n4 = clearing_multiple(sum);
    carry = (sum + product(n4, l[0])) >> 52;

    Scalar r{};
    sum = carry + z[5] + product(n1, l[4]) + product(n3, l[2]) + product(n4, l[1]);
    r.v[0] = static_cast<std::uint64_t>(sum) & kMask52;
    sum = (sum >> 52) + z[6] + product(n2, l[4]) + product(n4, l[2]);
    r.v[1] = static_cast<std::uint64_t>(sum) & kMask52;
    sum = (sum >> 52) + z[7] + product(n3, l[4]);
    r.v[2] = static_cast<std::uint64_t>(sum) & kMask52;
    sum = (sum >> 52) + z[8] + product(n4, l[4]);
    r.v[3] = static_cast<std::uint64_t>(sum) & kMask52;
    r.v[4] = static_cast<std::uint64_t>(sum >> 52);
    // z / 2^260 is below l, and the multiples of l added above contribute less than another l. The
    // result is therefore below 2l and one subtraction is enough.
    return sub_limbs(r, kL);
}

Scalar montgomery_mul(const Scalar& a, const Scalar& b) {
    return montgomery_reduce(mul_wide(a, b));
}

Scalar from_words(const std::uint64_t* w) {
    // Limbs straddle the 64-bit words: limb 1 takes the top 12 bits of w[0] and the low 40 of
    // w[1]. The last limb keeps 48 bits, so none of the 256 bits is lost before from_canonical
    // compares.
    return Scalar{{w[0] & kMask52, ((w[0] >> 52) | (w[1] << 12)) & kMask52,
                   ((w[1] >> 40) | (w[2] << 24)) & kMask52, ((w[2] >> 28) | (w[3] << 36)) & kMask52,
                   w[3] >> 16}};
}

template <std::size_t N>
void load_words(std::span<const std::uint8_t, N> bytes, std::uint64_t* words) {
    for (std::size_t i = 0; i < N / 8; ++i) {
        words[i] = 0;
        for (std::size_t j = 0; j < 8; ++j) {
            words[i] |= std::uint64_t{bytes[8 * i + j]} << (8 * j);
        }
    }
}

}  // namespace

Scalar Scalar::from_u64(std::uint64_t value) {
    return Scalar{{value & kMask52, value >> 52, 0, 0, 0}};
}

Scalar Scalar::reduce_wide(std::span<const std::uint8_t, 64> bytes) {
    std::uint64_t w[8];
    load_words<64>(bytes, w);
    // lo: the low 260 bits; hi: the remaining 252 bits.
    const Scalar lo{{w[0] & kMask52, ((w[0] >> 52) | (w[1] << 12)) & kMask52,
                     ((w[1] >> 40) | (w[2] << 24)) & kMask52,
                     ((w[2] >> 28) | (w[3] << 36)) & kMask52,
                     ((w[3] >> 16) | (w[4] << 48)) & kMask52}};
    const Scalar hi{{(w[4] >> 4) & kMask52, ((w[4] >> 56) | (w[5] << 8)) & kMask52,
                     ((w[5] >> 44) | (w[6] << 20)) & kMask52,
                     ((w[6] >> 32) | (w[7] << 32)) & kMask52, w[7] >> 20}};
    // Multiplying by kR and dividing by 2^260 merely reduces lo, while kRR leaves hi with a factor
    // 2^260, its weight in the 512-bit number. Both products stay in range for montgomery_reduce,
    // as lo and hi are below 2^260 and the constants below l.
    return montgomery_mul(lo, kR) + montgomery_mul(hi, kRR);
}

Scalar Scalar::reduce(std::span<const std::uint8_t, 32> bytes) {
    std::array<std::uint8_t, 64> wide{};
    for (std::size_t i = 0; i < 32; ++i) {
        wide[i] = bytes[i];
    }
    return reduce_wide(wide);
}

std::optional<Scalar> Scalar::from_canonical(std::span<const std::uint8_t, 32> bytes) {
    if ((bytes[31] & 0x80) != 0) {
        return std::nullopt;
    }
    std::uint64_t w[4];
    load_words<32>(bytes, w);
    const Scalar unreduced = from_words(w);
    const Scalar reduced = reduce(bytes);
    // A value of l or more changes when reduced, so its limbs no longer match: l itself would
    // become 0.
    if (!(reduced == unreduced)) {
        return std::nullopt;
    }
    return reduced;
}

std::array<std::uint8_t, 32> Scalar::to_bytes() const {
    const std::uint64_t words[4] = {v[0] | (v[1] << 52), (v[1] >> 12) | (v[2] << 40),
                                    (v[2] >> 24) | (v[3] << 28), (v[3] >> 36) | (v[4] << 16)};
    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < 32; ++i) {
        out[i] = static_cast<std::uint8_t>(words[i / 8] >> (8 * (i % 8)));
    }
    return out;
}

bool Scalar::is_zero() const {
    return (v[0] | v[1] | v[2] | v[3] | v[4]) == 0;
}

Scalar operator+(const Scalar& a, const Scalar& b) {
    Scalar sum{};
    std::uint64_t carry = 0;
    for (int i = 0; i < 5; ++i) {
        carry = a.v[i] + b.v[i] + (carry >> 52);
        sum.v[i] = carry & kMask52;
    }
    return sub_limbs(sum, kL);
}

Scalar operator-(const Scalar& a, const Scalar& b) {
    return sub_limbs(a, b);
}

Scalar operator-(const Scalar& a) {
    return sub_limbs(Scalar::zero(), a);
}

Scalar operator*(const Scalar& a, const Scalar& b) {
    // The inner call yields ab / 2^260; multiplying by kRR, which is 2^520, and dividing once more
    // restores ab.
    return montgomery_mul(montgomery_mul(a, b), kRR);
}

MontgomeryScalar to_montgomery(const Scalar& a) {
    return MontgomeryScalar{montgomery_mul(a, kRR)};
}

Scalar operator*(const Scalar& a, const MontgomeryScalar& b) {
    // The division removes the factor 2^260 carried by b, so the result is an ordinary scalar.
    return montgomery_mul(a, b.value);
}

MontgomeryScalar operator*(const MontgomeryScalar& a, const MontgomeryScalar& b) {
    return MontgomeryScalar{montgomery_mul(a.value, b.value)};
}

Scalar invert(const Scalar& a) {
    // a^(l - 2) by square-and-multiply in the Montgomery domain.
    static constexpr std::array<std::uint8_t, 32> kLMinus2{
        0xeb, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
        0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    // By Fermat's theorem a^(l - 2) is 1/a, because l is prime. An input of zero comes out as
    // zero.
    const Scalar base = montgomery_mul(a, kRR);
    Scalar acc = kR;  // one, in the Montgomery domain
    for (int bit = 252; bit >= 0; --bit) {
        acc = montgomery_mul(acc, acc);
        if (((kLMinus2[static_cast<std::size_t>(bit / 8)] >> (bit % 8)) & 1) != 0) {
            acc = montgomery_mul(acc, base);
        }
    }
    // Multiplying by plain one and reducing strips the factor 2^260 from acc.
    return montgomery_reduce(mul_wide(acc, Scalar::one()));
}

// For values a and b the prefixes are 1 and a, and acc ends as ab. Walking back from 1/(ab), the
// prefix a gives 1/b, then multiplying by b leaves 1/a for the first slot. acc must take in
// values[i] before that slot is overwritten. One zero element would turn every result into zero.
void batch_invert(std::span<Scalar> values) {
    std::vector<Scalar> prefix(values.size());
    Scalar acc = Scalar::one();
    for (std::size_t i = 0; i < values.size(); ++i) {
        prefix[i] = acc;
        acc = acc * values[i];
    }
    acc = invert(acc);
    for (std::size_t i = values.size(); i-- > 0;) {
        const Scalar inverse = acc * prefix[i];
        acc = acc * values[i];
        values[i] = inverse;
    }
}

}  // namespace talyx::crypto::ristretto
