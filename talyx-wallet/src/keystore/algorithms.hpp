#pragma once

#include <cstdint>
#include <string_view>

namespace talyx::wallet::keystore {

// The only format, key derivation and cipher a key file may name.
inline constexpr std::uint32_t kFormatVersion = 1;
inline constexpr std::string_view kKdfAlgorithm = "argon2id";
inline constexpr std::string_view kCipherAlgorithm = "xchacha20-poly1305";

}  // namespace talyx::wallet::keystore
