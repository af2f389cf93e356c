#include "mldsa/sample.hpp"

#include <algorithm>
#include <array>

#include <talyx/crypto/keccak.hpp>
#include <talyx/runtime/secure_buffer.hpp>

#include "cpu/backend.hpp"
#include "keccak/keccak_x4.hpp"
#include "mldsa/packing.hpp"

namespace talyx::crypto::mldsa {

// The vectorised first part of take_uniform and the mask unpacking (sample_avx2.cpp).
namespace avx2 {
std::size_t take_uniform_prefix(Poly& a, std::size_t& count, std::span<const std::uint8_t> bytes);
void unpack_mask(Poly& y, std::span<const std::uint8_t> bytes);
}  // namespace avx2

namespace {

template <std::size_t Size>
using Seed = std::array<std::uint8_t, Size>;

// Up to eight streams at once: SHAKE (of the given rate) of each seed, the first InitialBlocks
// blocks squeezed together, then one block more at a time for the streams that still want
// bytes. take(j, bytes) consumes bytes of stream j and returns true once it needs no more.
// Every buffer is wiped afterwards, since some streams are secret.
template <std::size_t Rate, std::size_t InitialBlocks, std::size_t SeedSize, typename Take>
void draw_x8(const std::array<Seed<SeedSize>, 8>& seeds, std::size_t live, Take&& take) {
    keccak_x4::Shake8 xof(Rate, live);
    std::array<std::span<const std::uint8_t>, 8> inputs;
    std::ranges::copy(seeds, inputs.begin());
    xof.absorb(inputs);
    std::array<std::array<std::uint8_t, Rate * InitialBlocks>, 8> buffers;
    std::array<std::span<std::uint8_t>, 8> out;
    for (std::size_t block = 0; block < InitialBlocks; ++block) {
        for (std::size_t j = 0; j < 8; ++j) {
            out[j] = std::span(buffers[j]).subspan(block * Rate, Rate);
        }
        xof.squeeze_block(out);
    }
    std::array<bool, 8> done;
    done.fill(true);
    for (std::size_t j = 0; j < live; ++j) {
        done[j] = take(j, std::span<const std::uint8_t>(buffers[j]));
    }
    for (std::size_t j = 0; j < 8; ++j) {
        out[j] = std::span(buffers[j]).first(Rate);
    }
    while (!std::ranges::all_of(done, [](bool d) { return d; })) {
        xof.squeeze_block(out);
        for (std::size_t j = 0; j < live; ++j) {
            if (!done[j]) {
                done[j] = take(j, std::span<const std::uint8_t>(buffers[j]).first(Rate));
            }
        }
    }
    runtime::secure_wipe(buffers.data(), sizeof(buffers));
}

// Appends the coefficients in [0, q) read from 3-byte groups (CoeffFromThreeBytes) while fewer
// than 256 are present; returns the new count. The data is public (A-hat).
std::size_t take_uniform(Poly& a, std::size_t count, std::span<const std::uint8_t> bytes) {
    std::size_t at = cpu::use_avx2() ? avx2::take_uniform_prefix(a, count, bytes) : 0;
    for (; count < kN && at + 3 <= bytes.size(); at += 3) {
        const std::uint32_t value = (std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
                                     std::uint32_t{bytes[at + 2]} << 16) &
                                    0x7FFFFF;
        a.coeffs[count] = static_cast<std::int32_t>(value);
        count += value < static_cast<std::uint32_t>(kQ) ? 1 : 0;
    }
    return count;
}

// 1 when a < b, for values below 2^31, without a branch.
inline std::uint32_t less_than(std::uint32_t a, std::uint32_t b) {
    return (a - b) >> 31;
}

// RejBoundedPoly for eta = 2: each half-byte b < 15 gives the coefficient 2 - (b mod 5).
// `slots` has one spare entry that absorbs the writes of rejected candidates, so every candidate
// costs the same store and the count advances by the acceptance bit.
std::size_t take_bounded(std::array<std::int32_t, kN + 1>& slots, std::size_t count,
                         std::span<const std::uint8_t> bytes) {
    for (std::size_t at = 0; count < kN && at < bytes.size(); ++at) {
        for (const std::uint32_t half :
             {std::uint32_t{bytes[at]} & 0x0F, std::uint32_t{bytes[at]} >> 4}) {
            const std::uint32_t accept =
                less_than(half, 15) & less_than(static_cast<std::uint32_t>(count), kN);
            const std::uint32_t quotient = (half * 205) >> 10;  // half / 5 for half < 16
            slots[count] = 2 - static_cast<std::int32_t>(half - quotient * 5);
            count += accept;
        }
    }
    return count;
}

}  // namespace

void expand_a(Matrix& a_hat, Rho rho) {
    // Five SHAKE128 blocks give 280 candidates, almost always enough for 256.
    constexpr std::size_t kPolys = kK * kL;
    static_assert(kPolys % 8 == 0);
    for (std::size_t first = 0; first < kPolys; first += 8) {
        std::array<Seed<kRhoBytes + 2>, 8> seeds;
        std::array<Poly*, 8> polys;
        for (std::size_t j = 0; j < 8; ++j) {
            const std::size_t row = (first + j) / kL;
            const std::size_t column = (first + j) % kL;
            std::copy(rho.begin(), rho.end(), seeds[j].begin());
            seeds[j][kRhoBytes] = static_cast<std::uint8_t>(column);
            seeds[j][kRhoBytes + 1] = static_cast<std::uint8_t>(row);
            polys[j] = &a_hat[row][column];
        }
        std::array<std::size_t, 8> counts{};
        draw_x8<Shake128::kRate, 5>(seeds, 8,
                                    [&](std::size_t j, std::span<const std::uint8_t> bytes) {
                                        counts[j] = take_uniform(*polys[j], counts[j], bytes);
                                        return counts[j] == kN;
                                    });
    }
}

void expand_s(PolyVec<kL>& s1, PolyVec<kK>& s2,
              std::span<const std::uint8_t, kRhoPrimeBytes> rho_prime) {
    constexpr std::size_t kPolys = kL + kK;
    for (std::size_t first = 0; first < kPolys; first += 8) {
        const std::size_t live = std::min<std::size_t>(8, kPolys - first);
        std::array<Seed<kRhoPrimeBytes + 2>, 8> seeds{};
        std::array<Poly*, 8> polys{};
        for (std::size_t j = 0; j < live; ++j) {
            const std::size_t r = first + j;
            std::copy(rho_prime.begin(), rho_prime.end(), seeds[j].begin());
            seeds[j][kRhoPrimeBytes] = static_cast<std::uint8_t>(r);
            seeds[j][kRhoPrimeBytes + 1] = static_cast<std::uint8_t>(r >> 8);
            polys[j] = r < kL ? &s1[r] : &s2[r - kL];
        }
        std::array<std::array<std::int32_t, kN + 1>, 8> slots;
        std::array<std::size_t, 8> counts{};
        draw_x8<Shake256::kRate, 1>(seeds, live,
                                    [&](std::size_t j, std::span<const std::uint8_t> bytes) {
                                        counts[j] = take_bounded(slots[j], counts[j], bytes);
                                        return counts[j] == kN;
                                    });
        for (std::size_t j = 0; j < live; ++j) {
            std::copy_n(slots[j].begin(), kN, polys[j]->coeffs.begin());
        }
        runtime::secure_wipe(slots.data(), sizeof(slots));
        runtime::secure_wipe(seeds.data(), sizeof(seeds));
    }
}

void expand_mask(PolyVec<kL>& y, std::span<const std::uint8_t, kRhoPrimeBytes> rho_double_prime,
                 std::uint16_t kappa) {
    // Five SHAKE256 blocks (680 bytes) cover the 640 bytes of one polynomial and the six more
    // that the AVX2 unpacking reads past them.
    constexpr std::size_t kBlocks = (packed_bytes(kZBits) + Shake256::kRate - 1) / Shake256::kRate;
    static_assert(kBlocks * Shake256::kRate >= packed_bytes(kZBits) + 6);
    for (std::size_t first = 0; first < kL; first += 8) {
        const std::size_t live = std::min<std::size_t>(8, kL - first);
        std::array<Seed<kRhoPrimeBytes + 2>, 8> seeds{};
        for (std::size_t j = 0; j < live; ++j) {
            const auto counter = static_cast<std::uint16_t>(kappa + first + j);
            std::copy(rho_double_prime.begin(), rho_double_prime.end(), seeds[j].begin());
            seeds[j][kRhoPrimeBytes] = static_cast<std::uint8_t>(counter);
            seeds[j][kRhoPrimeBytes + 1] = static_cast<std::uint8_t>(counter >> 8);
        }
        draw_x8<Shake256::kRate, kBlocks>(
            seeds, live, [&](std::size_t j, std::span<const std::uint8_t> bytes) {
                if (cpu::use_avx2()) {
                    avx2::unpack_mask(y[first + j], bytes);
                } else {
                    unpack_bits<kZBits>(y[first + j], bytes.first<packed_bytes(kZBits)>(),
                                        Form::from_offset, kGamma1);
                }
                return true;
            });
        runtime::secure_wipe(seeds.data(), sizeof(seeds));
    }
}

void sample_in_ball(Poly& c, std::span<const std::uint8_t, kCTildeBytes> c_tilde) {
    Shake256 xof;
    xof.absorb(c_tilde);
    std::array<std::uint8_t, Shake256::kRate> block;
    xof.squeeze(block);
    std::uint64_t signs = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        signs |= std::uint64_t{block[i]} << (8 * i);
    }
    std::size_t position = 8;
    c.coeffs.fill(0);
    for (std::size_t i = kN - kTau; i < kN; ++i) {
        std::size_t j = 0;
        do {
            if (position == block.size()) {
                xof.squeeze(block);
                position = 0;
            }
            j = block[position++];
        } while (j > i);
        c.coeffs[i] = c.coeffs[j];
        c.coeffs[j] = 1 - 2 * static_cast<std::int32_t>(signs & 1);
        signs >>= 1;
    }
}

}  // namespace talyx::crypto::mldsa
