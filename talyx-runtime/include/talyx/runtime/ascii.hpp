#pragma once

#include <string>
#include <string_view>

namespace talyx::runtime {

// ASCII letters only: the names we compare case-blind are ASCII, and a locale-aware lowering
// would make the result depend on the environment.
constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = ascii_lower(c);
    }
    return lower;
}

}  // namespace talyx::runtime
