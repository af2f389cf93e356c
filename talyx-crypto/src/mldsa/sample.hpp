#pragma once

// The samplers of FIPS 204: ExpandA (RejNTTPoly), ExpandS (RejBoundedPoly), ExpandMask and
// SampleInBall.

#include <cstdint>
#include <span>

#include "mldsa/poly.hpp"

namespace talyx::crypto::mldsa {

using Rho = std::span<const std::uint8_t, kRhoBytes>;
using Matrix = std::array<PolyVec<kL>, kK>;

// The streams of each sampler are drawn eight at a time through keccak_x4.

// The matrix A-hat (already in the NTT domain) from the public seed rho.
void expand_a(Matrix& a_hat, Rho rho);

// The secret vectors s1 and s2 from rho', coefficients in [-eta, eta]. The values accepted are
// written without data-dependent branches; how many candidates each polynomial rejects, and so
// how long sampling runs, is what rejection sampling inherently shows.
void expand_s(PolyVec<kL>& s1, PolyVec<kK>& s2,
              std::span<const std::uint8_t, kRhoPrimeBytes> rho_prime);

// The masking vector y for the counter kappa: coefficients in (-gamma1, gamma1].
void expand_mask(PolyVec<kL>& y, std::span<const std::uint8_t, kRhoPrimeBytes> rho_double_prime,
                 std::uint16_t kappa);

// The challenge c with tau coefficients of +-1, from c-tilde. Its control flow follows c-tilde,
// which the signature publishes.
void sample_in_ball(Poly& c, std::span<const std::uint8_t, kCTildeBytes> c_tilde);

}  // namespace talyx::crypto::mldsa
