#pragma once

// The keys of the key file's JSON objects, in the order they are written and in which the array
// form lists the values.

#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

namespace talyx::wallet::keystore {

// Keeps the members in insertion order, which the written form relies on.
using Json = nlohmann::ordered_json;

inline constexpr std::array<std::string_view, 6> kFileKeys = {
    "version", "id", "created_at", "kdf", "cipher", "ciphertext_hex"};
inline constexpr std::array<std::string_view, 5> kKdfKeys = {"algorithm", "salt_hex", "m_cost",
                                                             "t_cost", "p_cost"};
inline constexpr std::array<std::string_view, 2> kCipherKeys = {"algorithm", "nonce_hex"};

}  // namespace talyx::wallet::keystore
