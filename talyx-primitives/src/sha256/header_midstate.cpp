// Double hashing of 80-byte block headers from the state after their first 64 bytes.

#include <algorithm>

#include "sha256/compress.hpp"

namespace talyx::primitives::sha256 {
namespace {

using detail::block_size;
using Block = std::array<std::uint8_t, block_size>;

Block with_nonce(const Block& last_block, std::uint32_t nonce) {
    constexpr std::size_t nonce_offset = 76 - block_size;
    Block block = last_block;
    for (std::size_t i = 0; i < 4; ++i) {
        block[nonce_offset + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
    }
    return block;
}

}  // namespace

HeaderMidstate::HeaderMidstate(std::span<const std::uint8_t, 80> header)
    : midstate_(detail::initial_state), last_block_{}, backend_(active_backend()) {
    detail::compress(backend_, midstate_, header.first<block_size>());
    std::ranges::copy(header.subspan<block_size>(), last_block_.begin());
    last_block_[16] = 0x80;
    last_block_[62] = 0x02;  // 640 = 0x0280, the bit length of 80 bytes, big-endian
    last_block_[63] = 0x80;
}

Digest HeaderMidstate::double_hash(std::uint32_t nonce) const {
    return detail::double_hash_last_block(backend_, midstate_, with_nonce(last_block_, nonce));
}

std::array<Digest, 2> HeaderMidstate::double_hash_pair(std::uint32_t first_nonce,
                                                       std::uint32_t second_nonce) const {
    return detail::double_hash_last_block_pair(backend_, midstate_,
                                               with_nonce(last_block_, first_nonce),
                                               with_nonce(last_block_, second_nonce));
}

}  // namespace talyx::primitives::sha256
