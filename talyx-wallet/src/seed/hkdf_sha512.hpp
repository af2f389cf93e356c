#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace talyx::wallet::seed {

// HKDF-SHA512 (RFC 5869): extract without salt (64 zero bytes), then expand with the info to
// out.size() bytes. False when OpenSSL fails.
bool hkdf_sha512(std::span<const std::uint8_t> input_key, std::string_view info,
                 std::span<std::uint8_t> out);

}  // namespace talyx::wallet::seed
