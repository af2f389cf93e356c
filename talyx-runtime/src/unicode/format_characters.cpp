/*
 * Tells whether a scalar value is a format character by searching a table of ranges.
 */
#include <talyx/runtime/unicode_category.hpp>

#include "unicode/scalar_ranges.hpp"

namespace talyx::runtime {

namespace {

#include "format_characters.inc"

}  // namespace

bool is_format_character(char32_t scalar) {
    return in_ranges(kFormatCharacters, scalar);
}

}  // namespace talyx::runtime
