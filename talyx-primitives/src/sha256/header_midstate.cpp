// Double hashing of 80-byte block headers from the state after their first 64 bytes.

#include <algorithm>

#include "sha256/compress.hpp"

namespace talyx::primitives::sha256 {

// Does the work shared by all nonces of one header once, so that each nonce costs only the inner
// hash's second block and the outer hash. The constructor compresses the first 64 bytes and pads
// the remaining 16 into a ready block; the const methods pass both to the backend fixed at
// construction, which puts in the nonce. Only the batch also passes on the precomputed rounds.
HeaderMidstate::HeaderMidstate(std::span<const std::uint8_t, 80> header)
    : midstate_(detail::initial_state), last_block_{}, backend_(active_backend()) {
    constexpr std::size_t block_size = detail::block_size;
    detail::compress(backend_, midstate_, header.first<block_size>());
    std::ranges::copy(header.subspan<block_size>(), last_block_.begin());
    last_block_[16] = 0x80;
    last_block_[62] = 0x02;  // 640 = 0x0280, the bit length of 80 bytes, big-endian
    last_block_[63] = 0x80;
    // Needs the finished midstate and the copied header tail; the nonce already in the header is
    // ignored.
    nonce_rounds_ = detail::portable::rounds_before_nonce(midstate_, last_block_);
}

Digest HeaderMidstate::double_hash(std::uint32_t nonce) const {
    return detail::double_hash_header(backend_, midstate_, last_block_, nonce);
}

std::array<Digest, 2> HeaderMidstate::double_hash_pair(std::uint32_t first_nonce,
                                                       std::uint32_t second_nonce) const {
    return detail::double_hash_header_pair(backend_, midstate_, last_block_, first_nonce,
                                           second_nonce);
}

std::size_t HeaderMidstate::batch_size() const {
    return detail::batch_size(backend_);
}

void HeaderMidstate::double_hash_batch(std::uint32_t first_nonce, Batch& digests) const {
    detail::double_hash_header_batch(backend_, midstate_, nonce_rounds_, last_block_, first_nonce,
                                     digests);
}

}  // namespace talyx::primitives::sha256
