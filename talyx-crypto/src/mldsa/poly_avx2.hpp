#pragma once

// The AVX2 builds of the polynomial operations (ntt_avx2.cpp, poly_avx2.cpp), which poly.cpp
// runs when cpu::active_backend() chose AVX2. Same contracts and same results as poly.hpp.

#include <cstdint>

#include "mldsa/poly.hpp"

namespace talyx::crypto::mldsa::avx2 {

void ntt(Poly& a);
void inverse_ntt_to_montgomery(Poly& a);
void pointwise_montgomery(Poly& c, const Poly& a, const Poly& b);
void inner_product_montgomery(Poly& c, const PolyVec<kL>& a, const PolyVec<kL>& b);
void inner_product_minus_montgomery(Poly& c, const PolyVec<kL>& a, const PolyVec<kL>& b,
                                    const Poly& d, const Poly& e);
void reduce(Poly& a);
void add_q_if_negative(Poly& a);
std::uint32_t exceeds_norm(const Poly& a, std::int32_t bound);
void power2round(Poly& high, Poly& low, const Poly& a);
void decompose(Poly& high, Poly& low, const Poly& a);
std::uint32_t make_hint(Poly& hint, const Poly& low, const Poly& high);
void use_hint(Poly& out, const Poly& a, const Poly& hint);

}  // namespace talyx::crypto::mldsa::avx2
