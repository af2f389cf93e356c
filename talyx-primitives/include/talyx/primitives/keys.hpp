#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include <talyx/primitives/primitives_error.hpp>

namespace talyx::primitives {

// An ML-DSA-87 public key as a record carried it; verification rejects any length but kLength.
struct PublicKey {
    static constexpr std::string_view debug_name = "PublicKey";
    static constexpr std::size_t kLength = 2592;

    std::vector<std::uint8_t> bytes;

    // A copy of exactly kLength bytes; any other length gives InvalidPublicKeyLength.
    static std::expected<PublicKey, PrimitivesError> from_bytes(
        std::span<const std::uint8_t> bytes);

    auto debug_values() const { return std::tie(bytes); }
    bool operator==(const PublicKey&) const = default;
};

// An ML-DSA-87 signature as a record carried it; verification rejects any length but kLength.
struct Signature {
    static constexpr std::string_view debug_name = "Signature";
    static constexpr std::size_t kLength = 4627;

    std::vector<std::uint8_t> bytes;

    // A copy of exactly kLength bytes; any other length gives InvalidSignatureLength.
    static std::expected<Signature, PrimitivesError> from_bytes(
        std::span<const std::uint8_t> bytes);

    // What stands in for every signature when a txid or a signing hash is computed.
    static Signature zeroed() { return Signature{std::vector<std::uint8_t>(kLength, 0)}; }

    auto debug_values() const { return std::tie(bytes); }
    bool operator==(const Signature&) const = default;
};

}  // namespace talyx::primitives
