/*
 * Lowers UTF-8 text with full case mappings, where one scalar may become up to three. The text is
 * decoded into steps first, because the lower case of a capital sigma depends on the scalars on
 * both sides of it. A second pass then writes the result, and bytes that don't decode are carried
 * over.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <talyx/runtime/unicode_case.hpp>
#include <talyx/runtime/utf8.hpp>

#include "unicode/scalar_ranges.hpp"

namespace talyx::runtime {

namespace {

struct LowerMapping {
    char32_t code;
    std::array<char32_t, 3> lower;  // zeros after the last
};

#include "case_tables.inc"

constexpr char32_t kCapitalSigma = 0x03a3;
constexpr char32_t kSmallSigma = 0x03c3;
constexpr char32_t kFinalSigma = 0x03c2;

bool is_cased(std::optional<char32_t> scalar) {
    return scalar && in_ranges(kCased, *scalar);
}

bool is_case_ignorable(std::optional<char32_t> scalar) {
    return scalar && in_ranges(kCaseIgnorable, *scalar);
}

// The binary search needs the table sorted by code. Null means that the scalar has no mapping and
// stays as it is.
const LowerMapping* mapping_of(char32_t scalar) {
    auto found = std::lower_bound(
        std::begin(kLowerMappings), std::end(kLowerMappings), scalar,
        [](const LowerMapping& mapping, char32_t value) { return mapping.code < value; });
    return found != std::end(kLowerMappings) && found->code == scalar ? &*found : nullptr;
}

// Final_Sigma: a cased letter before, and none after, with only case-ignorable ones between.
bool ends_word(std::span<const Utf8Step> steps, std::size_t index) {
    // Looks back past case-ignorable scalars for a cased one. The cased test comes first, so a
    // scalar in both tables counts as cased. A malformed step is in neither and ends the search.
    bool after_cased = false;
    for (std::size_t i = index; i-- > 0;) {
        if (is_cased(steps[i].scalar)) {
            after_cased = true;
            break;
        }
        if (!is_case_ignorable(steps[i].scalar)) {
            break;
        }
    }
    if (!after_cased) {
        return false;
    }
    // The same search forwards, where a cased scalar means that the word goes on. In "ΟΔΟΣ" the
    // sigma has a letter before it and none after, so it becomes "ς"; a lone "Σ" fails the first
    // search and becomes "σ".
    for (std::size_t i = index + 1; i < steps.size(); ++i) {
        if (is_cased(steps[i].scalar)) {
            return false;
        }
        if (!is_case_ignorable(steps[i].scalar)) {
            break;
        }
    }
    return true;
}

}  // namespace

std::string to_lower_full(std::string_view text) {
    std::vector<Utf8Step> steps;
    steps.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        steps.push_back(decode_utf8(text, at));
        at += steps.back().length;
    }
    std::string lower;
    lower.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Utf8Step& step = steps[i];
        // The byte offset is tracked alongside the step index, since unmapped scalars and
        // malformed bytes are copied from the original text.
        const std::size_t start = at;
        at += step.length;
        if (!step.scalar) {
            lower += text[start];
            continue;
        }
        const char32_t scalar = *step.scalar;
        // ASCII is handled without a table search; its capitals lie 32 below their small letters.
        if (scalar < 0x80) {
            lower += static_cast<char>(scalar >= 'A' && scalar <= 'Z' ? scalar + 32 : scalar);
        } else if (scalar == kCapitalSigma) {
            append_utf8(lower, ends_word(steps, i) ? kFinalSigma : kSmallSigma);
        } else if (const LowerMapping* mapping = mapping_of(scalar)) {
            for (char32_t out : mapping->lower) {
                // A zero marks the end of a mapping shorter than three, so it must not be written
                // out.
                if (out == 0) {
                    break;
                }
                append_utf8(lower, out);
            }
        } else {
            lower.append(text.substr(start, step.length));
        }
    }
    return lower;
}

}  // namespace talyx::runtime
