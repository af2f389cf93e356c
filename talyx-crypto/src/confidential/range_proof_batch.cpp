/*
 * Turns range proofs into weighted terms of one sum that must come out as the identity. add()
 * replays a proof's transcript, decodes its points and queues a term for each of them.
 * Coefficients of the generators, which the proofs share, are accumulated in members instead, so
 * each generator is multiplied once however many proofs are added. check() queues those generator
 * terms and evaluates the sum. The order is clear(), the add() calls, then one check().
 */
#include "confidential/range_proof_batch.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>

#include <sodium.h>

#include "confidential/generators.hpp"
#include "confidential/proof_transcript.hpp"
#include "ristretto/ristretto.hpp"

namespace talyx::crypto::confidential {

namespace {

using ristretto::Point;
using ristretto::Scalar;

const std::array<Scalar, kBitsPerValue>& powers_of_two() {
    static const auto powers = [] {
        std::array<Scalar, kBitsPerValue> out{};
        for (std::size_t i = 0; i < kBitsPerValue; ++i) {
            out[i] = Scalar::from_u64(std::uint64_t{1} << i);
        }
        return out;
    }();
    return powers;
}

// 1 + y + ... + y^(count - 1), for count a power of two.
Scalar sum_of_powers(const Scalar& y, std::size_t count) {
    Scalar sum = Scalar::one();
    Scalar power = y;
    // Here sum covers the first length powers and power is y^length, so each pass doubles the
    // terms. For count 4: 1 + y, then (1 + y)(1 + y^2) = 1 + y + y^2 + y^3. A count of 1 skips the
    // loop.
    for (std::size_t length = 1; length < count; length *= 2) {
        sum = sum + sum * power;
        power = power * power;
    }
    return sum;
}

struct DecodedPoints {
    std::array<Point, 4 + 2 * kMaxRounds> prover;  // A, S, T1, T2, L_0, R_0, L_1, ...
    std::array<Point, kMaxParties> commitments;
};

std::optional<DecodedPoints> decode_points(const ParsedProof& proof,
                                           std::span<const Bytes32> value_commitments) {
    DecodedPoints points;
    const std::array<const Bytes32*, 4> head = {&proof.A, &proof.S, &proof.T1, &proof.T2};
    for (std::size_t i = 0; i < 4 + 2 * proof.rounds; ++i) {
        // After the four head points L and R alternate: index 4 is L_0, 5 is R_0 and 6 is L_1.
        const Bytes32& bytes =
            i < 4 ? *head[i] : (i % 2 == 0 ? proof.L[(i - 4) / 2] : proof.R[(i - 4) / 2]);
        const auto point = ristretto::decode(bytes);
        if (!point) {
            return std::nullopt;
        }
        points.prover[i] = *point;
    }
    for (std::size_t j = 0; j < value_commitments.size(); ++j) {
        const auto point = ristretto::decode(value_commitments[j]);
        if (!point) {
            return std::nullopt;
        }
        points.commitments[j] = *point;
    }
    return points;
}

// s_t is the product over i of u_i when bit (k - 1 - i) of t is set and of 1/u_i otherwise;
// each s_t is an earlier one times a u_i^2. s0 is the product of all 1/u_i.
void fill_s_vector(const Scalar& s0, std::span<const ristretto::MontgomeryScalar> u_sq,
                   std::size_t n, std::vector<Scalar>& s) {
    const std::size_t k = u_sq.size();
    s.resize(n);
    s[0] = s0;
    for (std::size_t t = 1; t < n; ++t) {
        // Clearing the highest set bit of t gives an entry already filled, and setting that bit
        // turns a 1/u_i into u_i, a factor of u_i^2. With k = 3, s[5] is s[1] times u_0^2.
        const auto top = static_cast<std::size_t>(std::bit_width(t) - 1);
        s[t] = s[t - (std::size_t{1} << top)] * u_sq[k - 1 - top];
    }
}

}  // namespace

Scalar random_weight() {
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    std::array<std::uint8_t, 64> wide{};
    Scalar weight = Scalar::zero();
    // A zero weight would remove its equation from the sum and let it go unchecked, so zero is
    // drawn again.
    while (weight.is_zero()) {
        randombytes_buf(wide.data(), wide.size());
        weight = Scalar::reduce_wide(wide);
    }
    return weight;
}

// The s_ buffer is left alone because add() refills it for each proof before reading it.
void RangeProofBatch::clear() {
    msm_.clear();
    value_generator_coefficient_ = Scalar::zero();
    blinding_generator_coefficient_ = Scalar::zero();
    g_coefficients_.clear();
    h_coefficients_.clear();
}

bool RangeProofBatch::add(const ParsedProof& proof, std::span<const Bytes32> value_commitments,
                          std::string_view transcript_label, const ProofWeights& weights) {
    const std::size_t m = value_commitments.size();
    const std::size_t k = proof.rounds;
    const std::size_t n = kBitsPerValue * m;
    // Each round halves the vectors, so going from n entries to one takes exactly log2(n) rounds:
    // two commitments give n = 128 and need k = 7. This also refuses any m that is not a power of
    // two.
    if (m == 0 || m > kMaxParties || (std::size_t{1} << k) != n) {
        return false;
    }
    const auto challenges = replay_transcript(proof, value_commitments, transcript_label);
    if (!challenges) {
        return false;
    }
    const Challenges& c = *challenges;

    // Decode every point before queueing anything, so a failed proof leaves the batch as it was.
    const auto points = decode_points(proof, value_commitments);
    if (!points) {
        return false;
    }
    const auto& prover_points = points->prover;
    const auto& commitments = points->commitments;

    // u_0 .. u_(k-1) and y, inverted together.
    std::array<Scalar, kMaxRounds + 1> inverses{};
    std::copy_n(c.u.begin(), k, inverses.begin());
    // y sits just after the k round challenges, so its inverse is read back from the same slot.
    inverses[k] = c.y;
    ristretto::batch_invert(std::span(inverses.data(), k + 1));
    const Scalar& y_inverse = inverses[k];

    std::array<ristretto::MontgomeryScalar, kMaxRounds> u_sq{};
    std::array<Scalar, kMaxRounds> u_inv_sq{};
    Scalar s0 = Scalar::one();
    for (std::size_t i = 0; i < k; ++i) {
        // Factors used repeatedly are held in Montgomery form; a plain scalar times such a factor
        // is a plain scalar again.
        u_sq[i] = ristretto::to_montgomery(c.u[i] * c.u[i]);
        u_inv_sq[i] = inverses[i] * inverses[i];
        s0 = s0 * inverses[i];
    }
    fill_s_vector(s0, std::span(u_sq.data(), k), n, s_);

    const Scalar& alpha = weights.inner_product;
    const Scalar& beta = weights.polynomial;
    const Scalar z2 = c.z * c.z;
    const Scalar x2 = c.x * c.x;

    // z^2 * z^j for each party j, and the sum of z^(j+3).
    std::array<ristretto::MontgomeryScalar, kMaxParties> z2_zj{};
    // With two parties the weights are z^2 and z^3, and this sum is z^3 + z^4.
    Scalar sum_z3 = Scalar::zero();
    Scalar power = z2;
    for (std::size_t j = 0; j < m; ++j) {
        z2_zj[j] = ristretto::to_montgomery(power);
        sum_z3 = sum_z3 + power * c.z;
        power = power * c.z;
    }
    // 2^64 - 1 is the sum of the bit weights 2^0 to 2^63.
    const Scalar two_64_minus_1 = Scalar::from_u64(~std::uint64_t{0});
    // The part of the polynomial's constant term that the verifier can compute without the values.
    // The rest is each value times its party's power of z, which the commitment terms below
    // supply.
    const Scalar delta = (c.z - z2) * sum_of_powers(c.y, n) - sum_z3 * two_64_minus_1;

    // Both equations use this generator. The inner-product one contributes w(t_x - ab), and the
    // polynomial one delta - t_x. Each has its terms moved to one side, so a valid proof adds zero
    // overall.
    value_generator_coefficient_ = value_generator_coefficient_ +
                                   alpha * c.w * (proof.t_x - proof.a * proof.b) +
                                   beta * (delta - proof.t_x);
    blinding_generator_coefficient_ =
        blinding_generator_coefficient_ - alpha * proof.e_blinding - beta * proof.t_x_blinding;

    // A and S belong to the inner-product equation and carry alpha; T1 and T2 belong to the
    // polynomial one and carry beta. Their powers of x must match the degrees the prover committed
    // to.
    msm_.add(alpha, prover_points[0]);
    msm_.add(alpha * c.x, prover_points[1]);
    msm_.add(beta * c.x, prover_points[2]);
    msm_.add(beta * x2, prover_points[3]);
    for (std::size_t i = 0; i < k; ++i) {
        msm_.add(alpha * u_sq[i], prover_points[4 + 2 * i]);
        msm_.add(alpha * u_inv_sq[i], prover_points[5 + 2 * i]);
    }
    for (std::size_t j = 0; j < m; ++j) {
        msm_.add(beta * z2_zj[j], commitments[j]);
    }

    // The vectors only grow, to fit the largest proof so far. A smaller proof touches just its
    // first n entries, and new entries start at zero because earlier proofs have no share in them.
    if (g_coefficients_.size() < n) {
        g_coefficients_.resize(n, Scalar::zero());
        h_coefficients_.resize(n, Scalar::zero());
    }
    const auto& two_powers = powers_of_two();
    const Scalar alpha_z = alpha * c.z;
    const auto alpha_a = ristretto::to_montgomery(alpha * proof.a);
    const auto b = ristretto::to_montgomery(proof.b);
    const auto y_inverse_m = ristretto::to_montgomery(y_inverse);
    // Starting at alpha, not 1, weights the terms multiplied by this power without another
    // multiplication per step.
    auto y_inverse_power = ristretto::to_montgomery(alpha);  // alpha * y^-t
    for (std::size_t t = 0; t < n; ++t) {
        g_coefficients_[t] = g_coefficients_[t] - alpha_z - s_[t] * alpha_a;
        // Position t is bit t % 64 of party t / 64: t = 70 is bit 6 of party 1, giving 2^6 * z^3.
        const Scalar bit_term = two_powers[t % kBitsPerValue] * z2_zj[t / kBitsPerValue];
        // n - 1 - t flips every bit of t, which swaps each u_i with its inverse, so that entry of
        // s_ is 1/s_t and no further inversions are needed. The power of y^-1 rescales the h
        // generators as the proof requires.
        h_coefficients_[t] =
            h_coefficients_[t] + alpha_z + (bit_term - s_[n - 1 - t] * b) * y_inverse_power;
        y_inverse_power = y_inverse_power * y_inverse_m;
    }
    return true;
}

// Queues the generator terms into the same sum, so the batch has to be cleared before it is used
// again.
bool RangeProofBatch::check() {
    msm_.add(value_generator_coefficient_, value_generator_table());
    msm_.add(blinding_generator_coefficient_, blinding_generator_table());
    // The length is 64 times the largest party count added, so tables are fetched only for parties
    // in use, and the bound on m in add() keeps j a valid party.
    for (std::size_t j = 0; j * kBitsPerValue < g_coefficients_.size(); ++j) {
        const auto& party = party_generator_tables(static_cast<std::uint32_t>(j));
        for (std::size_t i = 0; i < kBitsPerValue; ++i) {
            msm_.add(g_coefficients_[j * kBitsPerValue + i], party.g[i]);
            msm_.add(h_coefficients_[j * kBitsPerValue + i], party.h[i]);
        }
    }
    // Several internal points can stand for one Ristretto element, so the comparison is between
    // elements, not coordinates.
    return ristretto::same_element(msm_.evaluate(), Point::identity());
}

}  // namespace talyx::crypto::confidential
