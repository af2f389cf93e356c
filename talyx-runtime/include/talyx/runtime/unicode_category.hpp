#pragma once

namespace talyx::runtime {

// Whether the scalar value is a format character (general category Cf): invisible, yet it changes
// how the text around it is shown, as the direction overrides U+202A to U+202E and the zero-width
// characters do.
bool is_format_character(char32_t scalar);

}  // namespace talyx::runtime
