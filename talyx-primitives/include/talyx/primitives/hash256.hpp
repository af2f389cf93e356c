#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <tuple>

#include <talyx/primitives/primitives_error.hpp>

namespace talyx::primitives {

// 32 raw bytes: a block hash, a txid, a merkle root or an account id. Every value is valid.
struct Hash256 {
    static constexpr std::string_view debug_name = "Hash256";
    static constexpr std::size_t kLength = 32;

    std::array<std::uint8_t, kLength> bytes{};

    static std::expected<Hash256, PrimitivesError> from_slice(std::span<const std::uint8_t> slice);

    // Lower-case hexadecimal, byte 0 first.
    std::string to_hex() const;
    // Its first `count` bytes (at most 32) the same way.
    std::string prefix_hex(std::size_t count) const;
    // Its first 8 bytes: how events name a hash.
    std::string short_hex() const { return prefix_hex(8); }

    auto debug_values() const { return std::tie(bytes); }
    auto operator<=>(const Hash256&) const = default;
};

}  // namespace talyx::primitives
