#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <talyx/primitives/sha256.hpp>
#include <talyx/runtime/hex.hpp>

namespace talyx::ai {

// 64 hexadecimal digits of either case: the form of every model and result hash.
inline bool is_hash_text(std::string_view text) {
    std::array<std::uint8_t, 32> ignored;
    return runtime::from_hex_into(text, ignored).has_value();
}

// The lower-case hex of the SHA-256 of the texts joined by "|": the protocol's ids and
// commitments.
inline std::string joined_digest_text(std::initializer_list<std::string_view> parts) {
    constexpr std::uint8_t kSeparator = '|';
    primitives::sha256::Hasher hasher;
    bool first = true;
    for (std::string_view part : parts) {
        if (!first) {
            hasher.update({&kSeparator, 1});
        }
        first = false;
        hasher.update({reinterpret_cast<const std::uint8_t*>(part.data()), part.size()});
    }
    return runtime::to_hex(hasher.finish());
}

}  // namespace talyx::ai
