#pragma once

// Texts that come from the node, made safe to print on the operator's terminal.

#include <string>
#include <string_view>

namespace talyx::cli::bump_fee {

// Appends the character as the terminal is to show it: a control character (U+0000 to U+001F,
// U+007F to U+009F) or a format character (general category Cf, such as the direction overrides
// U+202A to U+202E) as "\u{..}" in lower-case hex, so that a node cannot move the cursor, clear
// the screen, forge lines or make the text read in another order; any other as its UTF-8.
void append_shown(std::string& out, char32_t scalar);

// The text with each character appended as append_shown does; a byte that is not UTF-8 becomes
// U+FFFD.
std::string escape_for_terminal(std::string_view text);

}  // namespace talyx::cli::bump_fee
