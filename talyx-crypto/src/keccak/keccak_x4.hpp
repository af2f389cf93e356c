#pragma once

// Four or eight Keccak-f[1600] states advanced together, for the many independent SHAKE streams
// of ML-DSA (the matrix A-hat, the secret vectors, the mask). Three backends behind one
// interface, chosen by cpu::active_backend(): portable (each live state permuted in turn), AVX2
// (four states in the four 64-bit elements of each 256-bit register, eight as two halves) and
// AVX-512 (four the same way, eight in each 512-bit register). All give the same bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include <talyx/crypto/keccak.hpp>

namespace talyx::crypto::keccak_x4 {

// Keccak-f[1600] of the first `live` states (the vector backends permute a whole register's worth
// at the cost of one).
void permute(std::span<KeccakState, 4> states, std::size_t live);
void permute(std::span<KeccakState, 8> states, std::size_t live);

// Ways SHAKE streams (rate 168 for SHAKE128, 136 for SHAKE256) over inputs of equal length,
// squeezed a block at a time. Only the first `live` streams are wanted. The states are wiped on
// destruction.
template <std::size_t Ways>
class Shake {
  public:
    Shake(std::size_t rate, std::size_t live);
    ~Shake();
    Shake(const Shake&) = delete;
    Shake& operator=(const Shake&) = delete;

    // The whole input of each live stream, all of one length; called once.
    void absorb(const std::array<std::span<const std::uint8_t>, Ways>& inputs);

    // The next block (rate bytes) of each live stream into out[j].first(rate).
    void squeeze_block(const std::array<std::span<std::uint8_t>, Ways>& out);

    std::size_t rate() const { return rate_; }

  private:
    std::array<KeccakState, Ways> states_{};
    std::size_t rate_;
    std::size_t live_;
};

using Shake4 = Shake<4>;
using Shake8 = Shake<8>;

extern template class Shake<4>;
extern template class Shake<8>;

}  // namespace talyx::crypto::keccak_x4
