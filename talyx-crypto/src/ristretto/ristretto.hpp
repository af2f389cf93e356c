#pragma once

// Ristretto255 encoding, decoding and element derivation (RFC 9496).

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "ristretto/point.hpp"

namespace talyx::crypto::ristretto {

// Refuses every encoding that is not the canonical encoding of an element, including one with
// bit 255 set.
std::optional<Point> decode(std::span<const std::uint8_t, 32> bytes);
std::array<std::uint8_t, 32> encode(const Point& p);
// The one-way map of 64 uniform bytes to an element.
Point from_uniform_bytes(std::span<const std::uint8_t, 64> bytes);
// Equality of the represented elements, not of the coset representatives.
bool same_element(const Point& a, const Point& b);

}  // namespace talyx::crypto::ristretto
