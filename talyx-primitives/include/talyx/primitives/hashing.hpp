#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <talyx/primitives/hash256.hpp>

namespace talyx::primitives {

// SHA-256 of the SHA-256 digest of the bytes.
Hash256 double_sha256(std::span<const std::uint8_t> data);

// double_sha256 of the domain followed immediately by the data.
Hash256 domain_double_sha256(std::string_view domain, std::span<const std::uint8_t> data);

}  // namespace talyx::primitives
