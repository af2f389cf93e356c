#pragma once

// What the error line shows of the body of an answer that refused the replacement.

#include <cstddef>
#include <string>
#include <string_view>

namespace talyx::cli::bump_fee {

// Enough for any refusal a node words; a longer body is cut so that the line stays readable.
inline constexpr std::size_t kShownRejectionBytes = 4096;

// The body decoded as its content type says (decode_body_text), each character as the terminal
// shows it (append_shown), at most kShownRejectionBytes bytes of that, cut before a character;
// then, when the body goes on, how many of its bytes were left out. Only the part shown is
// decoded.
std::string rejection_text(std::string_view content_type, std::string_view body);

}  // namespace talyx::cli::bump_fee
