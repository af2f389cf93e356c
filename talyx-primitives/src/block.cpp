/*
 * Lays a block header out at fixed offsets with little-endian integers, and takes the double
 * SHA-256 of those bytes as the block's hash.
 */
#include <algorithm>

#include <talyx/primitives/block.hpp>
#include <talyx/primitives/sha256.hpp>

namespace talyx::primitives {

namespace {

void put_u32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

}  // namespace

std::array<std::uint8_t, BlockHeader::kEncodedLength> BlockHeader::serialize() const {
    // The array starts uninitialised, so the six writes must leave no gap: 4 + 32 + 32 + 4 + 4 + 4
    // = 80 bytes.
    std::array<std::uint8_t, kEncodedLength> bytes;
    put_u32(&bytes[0], version);
    std::ranges::copy(prev_block_hash.bytes, bytes.begin() + 4);
    std::ranges::copy(merkle_root.bytes, bytes.begin() + 36);
    put_u32(&bytes[68], timestamp);
    put_u32(&bytes[72], difficulty_target);
    put_u32(&bytes[kNonceOffset], nonce);
    return bytes;
}

Hash256 BlockHeader::hash() const {
    return Hash256{sha256::double_hash(serialize())};
}

}  // namespace talyx::primitives
