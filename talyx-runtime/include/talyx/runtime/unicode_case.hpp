#pragma once

#include <string>
#include <string_view>

namespace talyx::runtime {

// The full Unicode lowercase of UTF-8 text, independent of any locale: the unconditional
// mappings, which may lengthen the text ("İ" becomes "i" and a combining dot), and capital sigma
// as final sigma where it ends a word. Bytes that are not UTF-8 are kept as they are.
std::string to_lower_full(std::string_view text);

}  // namespace talyx::runtime
