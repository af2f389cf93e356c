/*
 * Makes public keys and signatures from raw bytes, accepting just the exact length and otherwise
 * returning the size received in the error.
 */
#include <talyx/primitives/keys.hpp>

namespace talyx::primitives {

std::expected<PublicKey, PrimitivesError> PublicKey::from_bytes(
    std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kLength) {
        return std::unexpected(primitives_error::InvalidPublicKeyLength{bytes.size()});
    }
    // Copies the bytes, so the key does not depend on the caller's buffer.
    return PublicKey{{bytes.begin(), bytes.end()}};
}

std::expected<Signature, PrimitivesError> Signature::from_bytes(
    std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kLength) {
        return std::unexpected(primitives_error::InvalidSignatureLength{bytes.size()});
    }
    return Signature{{bytes.begin(), bytes.end()}};
}

}  // namespace talyx::primitives
