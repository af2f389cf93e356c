/*
 * Checks how compact bits expand into a 32-byte target, how a hash is compared with it, and how
 * much chain work it stands for. Targets and hashes are big-endian here, with byte 0 the most
 * significant.
 */
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include <talyx/consensus/constants.hpp>
#include <talyx/consensus/proof_of_work.hpp>
#include <talyx/runtime/hex.hpp>

namespace talyx::consensus {
namespace {

using primitives::Hash256;

// Counts in bytes, two hex digits each, so the pieces of an expected target add up to 32.
std::string zeros(std::size_t bytes) {
    return std::string(2 * bytes, '0');
}

TEST(CompactToTarget, DecodesEveryExponentRange) {
    // The top byte is the exponent and the other three the mantissa, followed by exponent - 3 zero
    // bytes: 0x1e has 30 - 3 = 27 of them. Below 3 the mantissa is cut from the front, so
    // 0x02123456 leaves 3456 and not 1234.
    const std::pair<std::uint32_t, std::string> cases[] = {
        {0x1e00ffff, "000000ffff" + zeros(27)},
        {0x1d00ffff, zeros(4) + "ffff" + zeros(26)},
        // No sign bit: all 24 mantissa bits count.
        {0x1d800000, zeros(3) + "800000" + zeros(26)},
        {0x1fffffff, "00ffffff" + zeros(28)},
        {0x04123456, zeros(28) + "12345600"},
        {0x03123456, zeros(29) + "123456"},
        // Small exponents keep the mantissa's low bytes.
        {0x0200ffff, zeros(30) + "ffff"},
        {0x02123456, zeros(30) + "3456"},
        {0x01123456, zeros(31) + "56"},
        {0x00123456, zeros(32)},
        // Exponents of 32 and above decode to zero.
        {0x20000001, zeros(32)},
        {0xff123456, zeros(32)},
    };
    for (const auto& [bits, hex] : cases) {
        SCOPED_TRACE(bits);
        EXPECT_EQ(runtime::to_hex(compact_to_target(bits)), hex);
    }
}

TEST(CheckProofOfWork, PassesUpToAndIncludingTheTarget) {
    Hash256 at_target{compact_to_target(kPowLimitBits)};
    Hash256 one_above = at_target;
    one_above.bytes[31] = 1;
    Hash256 one_below = at_target;
    one_below.bytes[4] = 0xfe;
    // Raises the later bytes to the maximum, so the hash passes only if the smaller byte 4
    // outweighs them.
    std::fill(one_below.bytes.begin() + 5, one_below.bytes.end(), 0xff);

    EXPECT_TRUE(check_proof_of_work(at_target, kPowLimitBits));
    EXPECT_FALSE(check_proof_of_work(one_above, kPowLimitBits));
    EXPECT_TRUE(check_proof_of_work(one_below, kPowLimitBits));
    EXPECT_TRUE(check_proof_of_work(Hash256{}, kPowLimitBits));
}

TEST(CheckProofOfWork, ComparesByteZeroFirst) {
    Hash256 low_end_large{};
    low_end_large.bytes[31] = 0xff;
    Hash256 high_end_set{};
    high_end_set.bytes[0] = 1;
    EXPECT_TRUE(check_proof_of_work(low_end_large, 0x0300ffff));
    // Read from the other end this hash would be the number 1 and would pass, so this check
    // settles the byte order.
    EXPECT_FALSE(check_proof_of_work(high_end_set, 0x1fffffff));
}

TEST(CheckProofOfWork, AZeroTargetAcceptsOnlyTheZeroHash) {
    Hash256 smallest_nonzero{};
    smallest_nonzero.bytes[31] = 1;
    // An exponent of 0x20 decodes to zero, and equality with the target passes.
    EXPECT_TRUE(check_proof_of_work(Hash256{}, 0x20000001));
    EXPECT_FALSE(check_proof_of_work(smallest_nonzero, 0x20000001));
}

TEST(ChainWork, DividesByTheUpperHalfOfTheTarget) {
    constexpr ChainWork kMax = std::numeric_limits<ChainWork>::max();
    // The work is (2^128 − 1) / 1000 divided by the target's upper 128 bits, rounded down. For
    // 0x1f00ffff that half is 65535 * 2^96, which gives 2^32 / 65,535,000, about 65.5, so 65.
    // Where the upper half is zero there is nothing to divide by, and the maximum is returned.
    const std::pair<std::uint32_t, ChainWork> cases[] = {
        {0x1e00ffff, 16'777},
        {0x1f00ffff, 65},
        {0x1d00ffff, 4'295'032},
        {0x1e7fffff, 131},
        // Upper half exactly 1: the whole numerator, floor((2^128 − 1) / 1000).
        {0x11010000, kMax / 1000},
        // Targets below 2^128 and the zero target have the maximum work.
        {0x1000ffff, kMax},
        {0x0300ffff, kMax},
        {0x20000000, kMax},
    };
    for (const auto& [bits, work] : cases) {
        // EXPECT_TRUE does not print the two values, so the bits in the trace identify a failing
        // case.
        SCOPED_TRACE(bits);
        EXPECT_TRUE(chain_work(bits) == work);
    }
}

}  // namespace
}  // namespace talyx::consensus
