/*
 * Builds a Hash256 from raw bytes of exactly kLength and prints it, whole or shortened, as hex.
 */
#include <algorithm>

#include <talyx/primitives/hash256.hpp>
#include <talyx/runtime/hex.hpp>

namespace talyx::primitives {

std::expected<Hash256, PrimitivesError> Hash256::from_slice(std::span<const std::uint8_t> slice) {
    if (slice.size() != kLength) {
        return std::unexpected(primitives_error::InvalidHashLength{slice.size()});
    }
    Hash256 hash;
    std::ranges::copy(slice, hash.bytes.begin());
    return hash;
}

std::string Hash256::to_hex() const {
    return runtime::to_hex(bytes);
}

std::string Hash256::prefix_hex(std::size_t count) const {
    // Taking more than the span holds is undefined, so a count of 100 is cut to kLength.
    return runtime::to_hex(std::span(bytes).first(std::min(count, kLength)));
}

}  // namespace talyx::primitives
