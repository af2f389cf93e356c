#pragma once

// Texts that come from the node, made safe to print on the operator's terminal.

#include <string>
#include <string_view>

namespace talyx::cli::bump_fee {

// The text with every control character (U+0000 to U+001F, U+007F to U+009F) written as "\u{..}"
// in lower-case hex, so that a node cannot move the cursor, clear the screen or forge lines. The
// text must be valid UTF-8.
std::string escape_controls(std::string_view text);

}  // namespace talyx::cli::bump_fee
