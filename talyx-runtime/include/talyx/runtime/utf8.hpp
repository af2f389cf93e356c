#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace talyx::runtime {

// One step through UTF-8 text: the scalar value at the position and its length in bytes, or no
// value and a length of 1 for a byte that does not start a well-formed sequence (an overlong
// form, a surrogate, a value above U+10FFFF or a cut-off sequence).
struct Utf8Step {
    std::optional<char32_t> scalar;
    std::size_t length = 1;
};

// `at` must be below text.size().
Utf8Step decode_utf8(std::string_view text, std::size_t at);

// `scalar` must be a Unicode scalar value.
void append_utf8(std::string& out, char32_t scalar);

// At most `max` bytes, cut back to the start of a UTF-8 character.
std::string_view leading_bytes(std::string_view text, std::size_t max);

}  // namespace talyx::runtime
