// The miner's header batch on sixteen AVX-512 lanes, for CPUs without the SHA extensions: the
// same rounds as the AVX2 lanes in one register, with single-instruction rotations and three-input
// logic.

#if defined(__x86_64__)

#define TALYX_LANES_TARGET "avx512f"
#include "sha256/lanes.hpp"

namespace talyx::primitives::sha256::detail::avx512 {

bool cpu_supports() {
    // Also asks whether the operating system saves the AVX-512 registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
}

__attribute__((target(TALYX_LANES_TARGET))) void double_hash_header_batch(
    const State& midstate, const State& nonce_rounds,
    std::span<const std::uint8_t, block_size> last_block, std::uint32_t first_nonce,
    std::span<Digest, batch_size> digests) {
    lanes::HeaderLanes<batch_size>::double_hash(midstate, nonce_rounds, last_block, first_nonce,
                                                digests);
}

}  // namespace talyx::primitives::sha256::detail::avx512

#endif
