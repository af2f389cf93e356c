#include <limits>

#include <talyx/consensus/proof_of_work.hpp>

namespace talyx::consensus {

namespace {

// floor((2^128 − 1) / 1000): the work of a target whose upper half is 1.
constexpr ChainWork kWorkNumerator = std::numeric_limits<ChainWork>::max() / 1000;

}  // namespace

Target compact_to_target(std::uint32_t bits) {
    Target target{};
    const std::uint32_t exponent = bits >> 24;
    const std::uint32_t mantissa = bits & 0xFFFFFF;
    const std::uint8_t mantissa_bytes[3] = {static_cast<std::uint8_t>(mantissa >> 16),
                                            static_cast<std::uint8_t>(mantissa >> 8),
                                            static_cast<std::uint8_t>(mantissa)};
    if (exponent < 3) {
        // Only the mantissa's last `exponent` bytes fit; they land at the end of the target.
        for (std::uint32_t i = 0; i < exponent; ++i) {
            target[31 - i] = mantissa_bytes[2 - i];
        }
    } else if (exponent < 32) {
        // target = mantissa × 256^(exponent − 3)
        for (std::uint32_t i = 0; i < 3; ++i) {
            target[32 - exponent + i] = mantissa_bytes[i];
        }
    }
    return target;
}

bool check_proof_of_work(const primitives::Hash256& hash, std::uint32_t bits) {
    return hash.bytes <= compact_to_target(bits);
}

ChainWork chain_work(std::uint32_t bits) {
    const Target target = compact_to_target(bits);
    ChainWork upper = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        upper = (upper << 8) | target[i];
    }
    if (upper == 0) {
        return std::numeric_limits<ChainWork>::max();
    }
    return kWorkNumerator / upper;
}

}  // namespace talyx::consensus
