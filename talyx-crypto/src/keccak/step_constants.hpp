#pragma once

#include <array>
#include <cstdint>

namespace talyx::crypto::keccak_steps {

// The round constants of the iota step.
inline constexpr std::array<std::uint64_t, 24> kRoundConstants = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// The rho rotation of lane x + 5y.
inline constexpr std::array<int, 25> kRho = {0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                                             25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};

// The pi step moves lane (x, y) to (y, 2x + 3y).
inline constexpr std::array<int, 25> kPiTarget = [] {
    std::array<int, 25> target{};
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 5; ++x) {
            target[x + 5 * y] = y + 5 * ((2 * x + 3 * y) % 5);
        }
    }
    return target;
}();

// The lane that pi moves to position t.
inline constexpr std::array<int, 25> kPiSource = [] {
    std::array<int, 25> source{};
    for (int i = 0; i < 25; ++i) {
        source[kPiTarget[i]] = i;
    }
    return source;
}();

}  // namespace talyx::crypto::keccak_steps
