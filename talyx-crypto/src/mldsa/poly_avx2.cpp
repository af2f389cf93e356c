// The coefficient-wise operations for AVX2: the Montgomery products written with intrinsics
// (eight lanes, 64-bit sums in the even and odd halves), the rounding functions and norm checks
// as the shared kernels, which the compiler vectorises inside these AVX2 functions. Compiled for
// AVX2 through function attributes only, so nothing here runs unless cpu::active_backend() chose
// AVX2.

#include "mldsa/poly_avx2.hpp"

#include "mldsa/poly_kernels.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include "mldsa/montgomery_avx2.hpp"

#define TALYX_MLDSA_AVX2 [[gnu::target("avx2")]]

namespace talyx::crypto::mldsa::avx2 {

namespace {

// sum += a * b on the even lanes and on the odd lanes, in 64 bits.
TALYX_MLDSA_AVX2_INLINE void multiply_add(__m256i& sum_even, __m256i& sum_odd, __m256i a,
                                          __m256i b) {
    sum_even = _mm256_add_epi64(sum_even, _mm256_mul_epi32(a, b));
    sum_odd = _mm256_add_epi64(sum_odd, _mm256_mul_epi32(odd_lanes(a), odd_lanes(b)));
}

// c = (sum_j a[j] b[j] - d e) 2^-32 when d and e are given, without the product otherwise.
TALYX_MLDSA_AVX2_INLINE void inner_product(Poly& c, const PolyVec<kL>& a, const PolyVec<kL>& b,
                                           const Poly* d, const Poly* e) {
    for (std::size_t i = 0; i < kN; i += 8) {
        __m256i sum_even = _mm256_setzero_si256();
        __m256i sum_odd = _mm256_setzero_si256();
        if (d != nullptr) {
            const __m256i negated = _mm256_sub_epi32(sum_even, load(&d->coeffs[i]));
            multiply_add(sum_even, sum_odd, negated, load(&e->coeffs[i]));
        }
        for (std::size_t j = 0; j < kL; ++j) {
            multiply_add(sum_even, sum_odd, load(&a[j].coeffs[i]), load(&b[j].coeffs[i]));
        }
        store(&c.coeffs[i], reduce_sums(sum_even, sum_odd));
    }
}

}  // namespace

TALYX_MLDSA_AVX2 void pointwise_montgomery(Poly& c, const Poly& a, const Poly& b) {
    for (std::size_t i = 0; i < kN; i += 8) {
        __m256i sum_even = _mm256_setzero_si256();
        __m256i sum_odd = _mm256_setzero_si256();
        multiply_add(sum_even, sum_odd, load(&a.coeffs[i]), load(&b.coeffs[i]));
        store(&c.coeffs[i], reduce_sums(sum_even, sum_odd));
    }
}

TALYX_MLDSA_AVX2 void inner_product_montgomery(Poly& c, const PolyVec<kL>& a,
                                               const PolyVec<kL>& b) {
    inner_product(c, a, b, nullptr, nullptr);
}

TALYX_MLDSA_AVX2 void inner_product_minus_montgomery(Poly& c, const PolyVec<kL>& a,
                                                     const PolyVec<kL>& b, const Poly& d,
                                                     const Poly& e) {
    inner_product(c, a, b, &d, &e);
}

#else

#define TALYX_MLDSA_AVX2

namespace talyx::crypto::mldsa::avx2 {

// Never chosen on CPUs without AVX2; present so that the dispatcher links everywhere.
void pointwise_montgomery(Poly& c, const Poly& a, const Poly& b) {
    kernels::pointwise_montgomery(c, a, b);
}

void inner_product_montgomery(Poly& c, const PolyVec<kL>& a, const PolyVec<kL>& b) {
    kernels::inner_product_montgomery(c, a, b);
}

void inner_product_minus_montgomery(Poly& c, const PolyVec<kL>& a, const PolyVec<kL>& b,
                                    const Poly& d, const Poly& e) {
    kernels::inner_product_minus_montgomery(c, a, b, d, e);
}

#endif

TALYX_MLDSA_AVX2 void reduce(Poly& a) {
    kernels::reduce(a);
}

TALYX_MLDSA_AVX2 void add_q_if_negative(Poly& a) {
    kernels::add_q_if_negative(a);
}

TALYX_MLDSA_AVX2 std::uint32_t exceeds_norm(const Poly& a, std::int32_t bound) {
    return kernels::exceeds_norm(a, bound);
}

TALYX_MLDSA_AVX2 void power2round(Poly& high, Poly& low, const Poly& a) {
    kernels::power2round(high, low, a);
}

TALYX_MLDSA_AVX2 void decompose(Poly& high, Poly& low, const Poly& a) {
    kernels::decompose(high, low, a);
}

TALYX_MLDSA_AVX2 std::uint32_t make_hint(Poly& hint, const Poly& low, const Poly& high) {
    return kernels::make_hint(hint, low, high);
}

TALYX_MLDSA_AVX2 void use_hint(Poly& out, const Poly& a, const Poly& hint) {
    kernels::use_hint(out, a, hint);
}

}  // namespace talyx::crypto::mldsa::avx2
