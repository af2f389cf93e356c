// The polynomial kernels compiled for AVX2 through function attributes only, so nothing here
// runs unless cpu::active_backend() chose AVX2.

#include "mldsa/poly_kernels.hpp"

#if defined(__x86_64__) || defined(__i386__)
#define TALYX_MLDSA_AVX2 [[gnu::target("avx2")]]
#else
#define TALYX_MLDSA_AVX2
#endif

namespace talyx::crypto::mldsa::avx2 {

TALYX_MLDSA_AVX2 void ntt(Poly& a) {
    kernels::ntt(a);
}

TALYX_MLDSA_AVX2 void inverse_ntt_to_montgomery(Poly& a) {
    kernels::inverse_ntt_to_montgomery(a);
}

TALYX_MLDSA_AVX2 void pointwise_montgomery(Poly& c, const Poly& a, const Poly& b) {
    kernels::pointwise_montgomery(c, a, b);
}

TALYX_MLDSA_AVX2 void inner_product_montgomery(Poly& c, const PolyVec<kL>& a,
                                               const PolyVec<kL>& b) {
    kernels::inner_product_montgomery(c, a, b);
}

TALYX_MLDSA_AVX2 void inner_product_minus_montgomery(Poly& c, const PolyVec<kL>& a,
                                                     const PolyVec<kL>& b, const Poly& d,
                                                     const Poly& e) {
    kernels::inner_product_minus_montgomery(c, a, b, d, e);
}

}  // namespace talyx::crypto::mldsa::avx2
