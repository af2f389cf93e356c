// Incremental and one-shot hashing: buffering, padding and the final digest.

#include <algorithm>

#include "sha256/compress.hpp"

namespace talyx::primitives::sha256 {

using detail::block_size;

Hasher::Hasher() : state_(detail::initial_state), buffer_{}, backend_(active_backend()) {}

void Hasher::update(std::span<const std::uint8_t> data) {
    length_ += data.size();
    // A pending partial block must be completed before new data is compressed, to keep the bytes
    // in order. With 50 bytes buffered and 100 arriving, 14 fill the block, 64 are compressed
    // straight from the input and 22 are buffered.
    if (buffered_ > 0) {
        const std::size_t taken = std::min(data.size(), block_size - buffered_);
        std::copy_n(data.begin(), taken, buffer_.begin() + buffered_);
        buffered_ += taken;
        data = data.subspan(taken);
        if (buffered_ < block_size) {
            return;
        }
        detail::compress(backend_, state_, buffer_);
        buffered_ = 0;
    }
    const std::size_t whole_blocks = data.size() - data.size() % block_size;
    if (whole_blocks > 0) {
        detail::compress(backend_, state_, data.first(whole_blocks));
    }
    std::ranges::copy(data.subspan(whole_blocks), buffer_.begin());
    // Leaves fewer than block_size bytes pending, which finish() relies on for room to add its
    // marker byte.
    buffered_ = data.size() - whole_blocks;
}

Digest Hasher::finish() {
    // Padding: a 1 bit, zeros up to 8 bytes before a block boundary, the bit length big-endian.
    constexpr std::size_t length_offset = block_size - 8;
    buffer_[buffered_++] = 0x80;
    // With 55 bytes pending the marker makes 56 and the length still fits; with 56 it makes 57, so
    // this block is zero-filled and the length goes into another.
    if (buffered_ > length_offset) {
        std::fill(buffer_.begin() + buffered_, buffer_.end(), 0);
        detail::compress(backend_, state_, buffer_);
        buffered_ = 0;
    }
    std::fill(buffer_.begin() + buffered_, buffer_.begin() + length_offset, 0);
    const std::uint64_t bit_length = length_ * 8;
    detail::store_be32(buffer_.data() + length_offset,
                       static_cast<std::uint32_t>(bit_length >> 32));
    detail::store_be32(buffer_.data() + length_offset + 4, static_cast<std::uint32_t>(bit_length));
    detail::compress(backend_, state_, buffer_);
    // The state now includes the padding and is not reset, so a hasher gives one digest.
    return detail::digest_of(state_);
}

Digest hash(std::span<const std::uint8_t> data) {
    Hasher hasher;
    hasher.update(data);
    return hasher.finish();
}

Digest double_hash(std::span<const std::uint8_t> data) {
    return hash(hash(data));
}

}  // namespace talyx::primitives::sha256
