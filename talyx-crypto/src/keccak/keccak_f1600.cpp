#include <bit>

#include <talyx/crypto/keccak.hpp>

#include "cpu/backend.hpp"
#include "keccak/step_constants.hpp"

namespace talyx::crypto {

namespace {

using keccak_steps::kPiTarget;
using keccak_steps::kRho;
using keccak_steps::kRoundConstants;

// One round on lanes held in locals; every index is a constant once the loops are unrolled, so
// the compiler keeps the lanes in registers.
[[gnu::always_inline]] inline void round(std::uint64_t (&a)[25], std::uint64_t constant) {
    std::uint64_t c[5];
    std::uint64_t b[25];
#pragma clang loop unroll(full)
    for (int x = 0; x < 5; ++x) {
        c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    }
#pragma clang loop unroll(full)
    for (int i = 0; i < 25; ++i) {
        const int x = i % 5;
        const std::uint64_t d = c[(x + 4) % 5] ^ std::rotl(c[(x + 1) % 5], 1);
        b[kPiTarget[i]] = std::rotl(a[i] ^ d, kRho[i]);
    }
#pragma clang loop unroll(full)
    for (int i = 0; i < 25; ++i) {
        const int x = i % 5;
        const int row = i - x;
        a[i] = b[i] ^ (~b[row + (x + 1) % 5] & b[row + (x + 2) % 5]);
    }
    a[0] ^= constant;
}

// The 24 rounds on lanes held in locals.
[[gnu::always_inline]] inline void permute(KeccakState& state) {
    std::uint64_t a[25];
#pragma clang loop unroll(full)
    for (int i = 0; i < 25; ++i) {
        a[i] = state[i];
    }
    for (std::size_t r = 0; r < 24; r += 2) {
        round(a, kRoundConstants[r]);
        round(a, kRoundConstants[r + 1]);
    }
#pragma clang loop unroll(full)
    for (int i = 0; i < 25; ++i) {
        state[i] = a[i];
    }
}

#if defined(__x86_64__) || defined(__i386__)
// chi on andn and rho on the non-destructive rorx: an eighth fewer instructions and register
// copies. Run by the vector backends, which need BMI1 and BMI2 as well.
[[gnu::target("bmi,bmi2")]] void permute_bmi(KeccakState& state) {
    permute(state);
}
#endif

}  // namespace

void keccak_f1600(KeccakState& state) {
#if defined(__x86_64__) || defined(__i386__)
    if (cpu::use_avx2()) {
        permute_bmi(state);
        return;
    }
#endif
    permute(state);
}

}  // namespace talyx::crypto
