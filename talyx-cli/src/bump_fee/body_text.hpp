#pragma once

// An answer body as text, decoded as its Content-Type says.

#include <cstddef>
#include <functional>
#include <string_view>

namespace talyx::cli::bump_fee {

// Decodes by the charset parameter of the content type (UTF-8, UTF-16LE, UTF-16BE, UTF-16,
// ISO-8859-1 and US-ASCII; UTF-8 when none or another is named). A byte-order mark of UTF-8,
// UTF-16LE or UTF-16BE at the start wins over the named charset and is dropped. Ill-formed
// sequences become U+FFFD.
// The characters go to `take` one by one, in order, until it refuses one by returning false, so
// that a long body is decoded only as far as it is used. Gives how many bytes of the body the
// accepted characters (and the mark) took: all of them when `take` accepted every character.
std::size_t decode_body_text(std::string_view content_type, std::string_view body,
                             const std::function<bool(char32_t)>& take);

}  // namespace talyx::cli::bump_fee
