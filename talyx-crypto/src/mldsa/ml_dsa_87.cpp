#include "mldsa/ml_dsa_87.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <type_traits>

#include <talyx/crypto/keccak.hpp>
#include <talyx/runtime/secure_buffer.hpp>

#include "mldsa/packing.hpp"
#include "mldsa/poly.hpp"
#include "mldsa/sample.hpp"

namespace talyx::crypto::mldsa {

namespace {

// M' of the pure interface with an empty context: domain byte 0, context length 0.
constexpr std::array<std::uint8_t, 2> kEmptyContextPrefix = {0, 0};

// Heap scratch space for polynomial vectors (tens of kilobytes, too much for small stacks),
// overwritten with zeros before it is freed.
template <typename T>
struct WipeThenDelete {
    void operator()(T* scratch) const {
        runtime::secure_wipe(scratch, sizeof(T));
        delete scratch;
    }
};

template <typename T>
using Scratch = std::unique_ptr<T, WipeThenDelete<T>>;

template <typename T>
Scratch<T> make_scratch() {
    static_assert(std::is_trivially_destructible_v<T>);
    return Scratch<T>(new T);
}

template <std::size_t Length>
void ntt_all(PolyVec<Length>& v) {
    for (Poly& poly : v) {
        ntt(poly);
    }
}

// The key as signing uses it: s1, s2 and t0 in the NTT domain.
struct ExpandedKey {
    std::array<std::uint8_t, kRhoBytes> rho;
    std::array<std::uint8_t, kKeyBytes> key;
    std::array<std::uint8_t, kTrBytes> tr;
    PolyVec<kL> s1_hat;
    PolyVec<kK> s2_hat;
    PolyVec<kK> t0_hat;
};

// Everything secret or derived from secrets that KeyGen_internal computes. The public matrix
// A-hat lives apart, so that wiping this does not also clear 56 KiB of public data.
struct KeyGenState {
    std::array<std::uint8_t, kRhoBytes + kRhoPrimeBytes + kKeyBytes> seeds;  // rho, rho', K
    PolyVec<kL> s1;
    PolyVec<kL> s1_hat;
    PolyVec<kK> s2;
    PolyVec<kK> t;
    PolyVec<kK> t1;
    PolyVec<kK> t0;
    std::array<std::uint8_t, kPublicKeyBytes> public_key;
    std::array<std::uint8_t, kTrBytes> tr;

    std::span<const std::uint8_t, kRhoBytes> rho() const {
        return std::span(seeds).first<kRhoBytes>();
    }
    std::span<const std::uint8_t, kRhoPrimeBytes> rho_prime() const {
        return std::span(seeds).subspan<kRhoBytes, kRhoPrimeBytes>();
    }
    std::span<const std::uint8_t, kKeyBytes> key() const {
        return std::span(seeds).subspan<kRhoBytes + kRhoPrimeBytes, kKeyBytes>();
    }
};

template <std::size_t Size>
void shake256(std::span<std::uint8_t, Size> out,
              std::initializer_list<std::span<const std::uint8_t>> inputs) {
    Shake256 xof;
    for (const auto input : inputs) {
        xof.absorb(input);
    }
    xof.squeeze(out);
}

// Algorithm 6 up to the public key and tr.
void run_keygen(KeyGenState& state, Matrix& a_hat, SeedView seed) {
    const std::array<std::uint8_t, 2> dimensions = {static_cast<std::uint8_t>(kK),
                                                    static_cast<std::uint8_t>(kL)};
    shake256(std::span(state.seeds), {seed, dimensions});
    expand_s(state.s1, state.s2, state.rho_prime());
    state.s1_hat = state.s1;
    ntt_all(state.s1_hat);
    expand_a(a_hat, state.rho());
    for (std::size_t i = 0; i < kK; ++i) {
        Poly& t = state.t[i];
        inner_product_montgomery(t, a_hat[i], state.s1_hat);
        inverse_ntt_to_montgomery(t);
        add(t, t, state.s2[i]);
        reduce(t);
        add_q_if_negative(t);
        power2round(state.t1[i], state.t0[i], t);
    }
    encode_public_key(state.public_key, state.rho(), state.t1);
    shake256(std::span(state.tr), {state.public_key});
}

// The signing key from a finished key generation.
Scratch<ExpandedKey> expand_from_keygen(const KeyGenState& state) {
    auto key = make_scratch<ExpandedKey>();
    std::ranges::copy(state.rho(), key->rho.begin());
    std::ranges::copy(state.key(), key->key.begin());
    key->tr = state.tr;
    key->s1_hat = state.s1_hat;
    key->s2_hat = state.s2;
    key->t0_hat = state.t0;
    ntt_all(key->s2_hat);
    ntt_all(key->t0_hat);
    return key;
}

Scratch<ExpandedKey> expand_from_secret_key(SecretKeyView secret_key) {
    auto key = make_scratch<ExpandedKey>();
    decode_secret_key({key->rho, key->key, key->tr, key->s1_hat, key->s2_hat, key->t0_hat},
                      secret_key);
    ntt_all(key->s1_hat);
    ntt_all(key->s2_hat);
    ntt_all(key->t0_hat);
    return key;
}

struct SigningState {
    std::array<std::uint8_t, kMuBytes> mu;
    std::array<std::uint8_t, kRhoPrimeBytes> rho_double_prime;
    PolyVec<kL> y;
    PolyVec<kL> z;
    PolyVec<kK> w1;
    PolyVec<kK> w0;
    PolyVec<kK> h;
    Poly c_hat;
    std::array<std::uint8_t, kW1PackedBytes> w1_bytes;
    std::array<std::uint8_t, kCTildeBytes> c_tilde;
};

template <std::size_t Length>
std::uint32_t any_exceeds_norm(const PolyVec<Length>& v, std::int32_t bound) {
    std::uint32_t flag = 0;
    for (const Poly& poly : v) {
        flag |= exceeds_norm(poly, bound);
    }
    return flag;
}

// Algorithm 7 from line 6 on, with M' = prefix || message. Each attempt either yields the
// signature or is rejected as a whole; which check rejected it is never branched on before all
// coefficients of that check are examined.
void sign_with_key(const ExpandedKey& key, const Matrix& a_hat,
                   std::span<const std::uint8_t> prefix, std::span<const std::uint8_t> message,
                   RandomnessView randomness, std::span<std::uint8_t, kSignatureBytes> signature) {
    auto state = make_scratch<SigningState>();
    SigningState& s = *state;
    shake256(std::span(s.mu), {key.tr, prefix, message});
    shake256(std::span(s.rho_double_prime), {key.key, randomness, s.mu});

    for (std::uint16_t kappa = 0;; kappa = static_cast<std::uint16_t>(kappa + kL)) {
        expand_mask(s.y, s.rho_double_prime, kappa);
        s.z = s.y;
        ntt_all(s.z);
        for (std::size_t i = 0; i < kK; ++i) {
            Poly& w = s.h[i];
            inner_product_montgomery(w, a_hat[i], s.z);
            inverse_ntt_to_montgomery(w);
            add_q_if_negative(w);
            decompose(s.w1[i], s.w0[i], w);
        }
        encode_w1(s.w1_bytes, s.w1);
        shake256(std::span(s.c_tilde), {s.mu, s.w1_bytes});
        sample_in_ball(s.c_hat, s.c_tilde);
        ntt(s.c_hat);

        // z = y + c s1
        for (std::size_t j = 0; j < kL; ++j) {
            pointwise_montgomery(s.z[j], s.c_hat, key.s1_hat[j]);
            inverse_ntt_to_montgomery(s.z[j]);
            add(s.z[j], s.z[j], s.y[j]);
            reduce(s.z[j]);
        }
        if (any_exceeds_norm(s.z, kGamma1 - kBeta) != 0) {
            continue;
        }
        // r0 = w0 - c s2
        for (std::size_t i = 0; i < kK; ++i) {
            pointwise_montgomery(s.h[i], s.c_hat, key.s2_hat[i]);
            inverse_ntt_to_montgomery(s.h[i]);
            subtract(s.w0[i], s.w0[i], s.h[i]);
            reduce(s.w0[i]);
        }
        if (any_exceeds_norm(s.w0, kGamma2 - kBeta) != 0) {
            continue;
        }
        // c t0, then the hints for w1 from r0 + c t0
        for (std::size_t i = 0; i < kK; ++i) {
            pointwise_montgomery(s.h[i], s.c_hat, key.t0_hat[i]);
            inverse_ntt_to_montgomery(s.h[i]);
            reduce(s.h[i]);
        }
        if (any_exceeds_norm(s.h, kGamma2) != 0) {
            continue;
        }
        std::uint32_t hints = 0;
        for (std::size_t i = 0; i < kK; ++i) {
            add(s.w0[i], s.w0[i], s.h[i]);
            hints += make_hint(s.h[i], s.w0[i], s.w1[i]);
        }
        if (hints > kOmega) {
            continue;
        }
        encode_signature(signature, s.c_tilde, s.z, s.h);
        return;
    }
}

struct VerifyingState {
    std::array<std::uint8_t, kCTildeBytes> c_tilde;
    std::array<std::uint8_t, kCTildeBytes> c_tilde_check;
    std::array<std::uint8_t, kRhoBytes> rho;
    std::array<std::uint8_t, kTrBytes> tr;
    std::array<std::uint8_t, kMuBytes> mu;
    std::array<std::uint8_t, kW1PackedBytes> w1_bytes;
    PolyVec<kL> z_hat;
    PolyVec<kK> hint;
    PolyVec<kK> t1;
    Matrix a_hat;
    Poly c_hat;
    Poly w;
    PolyVec<kK> w1;
};

// This thread's verifying state; every part of it is written before it is read. It is made once
// per thread: a fresh block of this size for every verification, freed between the small records
// that outlive it, fragments the heap so that a flood of signatures grows it for good. It holds
// nothing secret.
VerifyingState& thread_verifying_state() {
    thread_local const auto state = std::make_unique_for_overwrite<VerifyingState>();
    return *state;
}

// Algorithm 8 with M' = prefix || message.
Verdict verify_with_prefix(PublicKeyView public_key, std::span<const std::uint8_t> prefix,
                           std::span<const std::uint8_t> message, SignatureView signature) {
    VerifyingState& s = thread_verifying_state();
    if (!decode_signature(s.c_tilde, s.z_hat, s.hint, signature)) {
        return Verdict::malformed;
    }
    if (any_exceeds_norm(s.z_hat, kGamma1 - kBeta) != 0) {
        return Verdict::invalid;
    }
    decode_public_key(s.rho, s.t1, public_key);
    shake256(std::span(s.tr), {public_key});
    shake256(std::span(s.mu), {s.tr, prefix, message});
    sample_in_ball(s.c_hat, s.c_tilde);
    ntt(s.c_hat);
    ntt_all(s.z_hat);

    // w'_approx = A z - c t1 2^d
    expand_a(s.a_hat, s.rho);
    for (std::size_t i = 0; i < kK; ++i) {
        Poly& t1 = s.t1[i];
        for (auto& coefficient : t1.coeffs) {
            coefficient <<= kD;
        }
        ntt(t1);
        inner_product_minus_montgomery(s.w, s.a_hat[i], s.z_hat, s.c_hat, t1);
        inverse_ntt_to_montgomery(s.w);
        add_q_if_negative(s.w);
        use_hint(s.w1[i], s.w, s.hint[i]);
    }
    encode_w1(s.w1_bytes, s.w1);
    shake256(std::span(s.c_tilde_check), {s.mu, s.w1_bytes});
    return s.c_tilde == s.c_tilde_check ? Verdict::valid : Verdict::invalid;
}

}  // namespace

void keygen_internal(SeedView seed, std::span<std::uint8_t, kPublicKeyBytes> public_key,
                     std::span<std::uint8_t, kSecretKeyBytes> secret_key) {
    auto state = make_scratch<KeyGenState>();
    const auto a_hat = std::make_unique_for_overwrite<Matrix>();
    run_keygen(*state, *a_hat, seed);
    std::ranges::copy(state->public_key, public_key.begin());
    encode_secret_key(secret_key, state->rho(), state->key(), state->tr, state->s1, state->s2,
                      state->t0);
}

void derive_public_key(SeedView seed, std::span<std::uint8_t, kPublicKeyBytes> public_key) {
    auto state = make_scratch<KeyGenState>();
    const auto a_hat = std::make_unique_for_overwrite<Matrix>();
    run_keygen(*state, *a_hat, seed);
    std::ranges::copy(state->public_key, public_key.begin());
}

void sign_internal(SecretKeyView secret_key, std::span<const std::uint8_t> message_prime,
                   RandomnessView randomness, std::span<std::uint8_t, kSignatureBytes> signature) {
    const auto key = expand_from_secret_key(secret_key);
    const auto a_hat = std::make_unique_for_overwrite<Matrix>();
    expand_a(*a_hat, key->rho);
    sign_with_key(*key, *a_hat, {}, message_prime, randomness, signature);
}

void sign_deterministic(SeedView seed, std::span<const std::uint8_t> message,
                        std::span<std::uint8_t, kSignatureBytes> signature) {
    const std::array<std::uint8_t, kRandomnessBytes> zeros{};
    auto state = make_scratch<KeyGenState>();
    const auto a_hat = std::make_unique_for_overwrite<Matrix>();
    run_keygen(*state, *a_hat, seed);
    const auto key = expand_from_keygen(*state);
    sign_with_key(*key, *a_hat, kEmptyContextPrefix, message, zeros, signature);
}

Verdict verify_internal(PublicKeyView public_key, std::span<const std::uint8_t> message_prime,
                        SignatureView signature) {
    return verify_with_prefix(public_key, {}, message_prime, signature);
}

Verdict verify(PublicKeyView public_key, std::span<const std::uint8_t> message,
               SignatureView signature) {
    return verify_with_prefix(public_key, kEmptyContextPrefix, message, signature);
}

}  // namespace talyx::crypto::mldsa
