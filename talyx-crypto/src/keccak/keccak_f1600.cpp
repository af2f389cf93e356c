#include <talyx/crypto/keccak.hpp>

#include <bit>

namespace talyx::crypto {

namespace {

// The round constants of the iota step.
constexpr std::array<std::uint64_t, 24> kRoundConstants = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// The rho rotation of lane x + 5y.
constexpr std::array<int, 25> kRho = {0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                                      25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};

// The pi step moves lane (x, y) to (y, 2x + 3y).
constexpr std::array<int, 25> kPiTarget = [] {
    std::array<int, 25> target{};
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 5; ++x) {
            target[x + 5 * y] = y + 5 * ((2 * x + 3 * y) % 5);
        }
    }
    return target;
}();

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

}  // namespace

void keccak_f1600(KeccakState& state) {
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

}  // namespace talyx::crypto
