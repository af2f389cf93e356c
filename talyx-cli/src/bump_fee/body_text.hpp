#pragma once

// An answer body as text, decoded as its Content-Type says.

#include <string>
#include <string_view>

namespace talyx::cli::bump_fee {

// Decodes by the charset parameter of the content type (UTF-8, UTF-16LE, UTF-16BE, UTF-16,
// ISO-8859-1 and US-ASCII; UTF-8 when none or another is named). A byte-order mark of UTF-8,
// UTF-16LE or UTF-16BE at the start wins over the named charset and is dropped. Ill-formed
// sequences become U+FFFD; the result is UTF-8.
std::string decode_body_text(std::string_view content_type, std::string_view body);

}  // namespace talyx::cli::bump_fee
