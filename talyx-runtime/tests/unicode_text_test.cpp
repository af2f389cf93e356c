#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/runtime/unicode_case.hpp>
#include <talyx/runtime/unicode_category.hpp>
#include <talyx/runtime/utf8.hpp>
#include <talyx/testing/unicode_data.hpp>

namespace talyx::runtime {
namespace {

TEST(Utf8, DecodesScalarsAndRefusesMalformedSequencesByteByByte) {
    struct Case {
        std::string text;
        std::optional<char32_t> scalar;
        std::size_t length;
    };
    const Case cases[] = {
        {"A", U'A', 1},
        {"\xC3\xA9", U'\u00E9', 2},
        {"\xE2\x82\xAC", U'\u20AC', 3},
        {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
        {"\xC0\xAF", std::nullopt, 1},          // overlong
        {"\xE0\x80\xAF", std::nullopt, 1},      // overlong
        {"\xED\xA0\x80", std::nullopt, 1},      // surrogate
        {"\xF4\x90\x80\x80", std::nullopt, 1},  // above U+10FFFF
        {"\xE2\x82", std::nullopt, 1},          // cut off
        {"\x80", std::nullopt, 1},              // stray continuation
        {"\xFF", std::nullopt, 1},
    };
    for (const auto& c : cases) {
        const Utf8Step step = decode_utf8(c.text, 0);
        EXPECT_EQ(step.scalar, c.scalar) << c.text;
        EXPECT_EQ(step.length, c.length) << c.text;
        if (c.scalar) {
            std::string encoded;
            append_utf8(encoded, *c.scalar);
            EXPECT_EQ(encoded, c.text);
        }
    }
}

TEST(Utf8, LeadingBytesNeverSplitsACharacter) {
    EXPECT_EQ(leading_bytes("short", 16), "short");
    EXPECT_EQ(leading_bytes("0123456789abcdefXYZ", 16), "0123456789abcdef");
    // The 16th byte is the middle of "€" (bytes 15 to 17): the cut goes back to its start.
    EXPECT_EQ(leading_bytes("0123456789abcd\xE2\x82\xACz", 16), "0123456789abcd");
    EXPECT_EQ(leading_bytes("\xE2\x82\xAC", 2), "");
}

TEST(UnicodeLowercase, FullMappingsAndFinalSigma) {
    struct Case {
        std::string text;
        std::string lower;
    };
    const Case cases[] = {
        {"Hello WORLD 42", "hello world 42"},
        {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"},  // ÄÖÜ
        // İ lowers to i and a combining dot above: one character becomes two.
        {"\xC4\xB0", "i\xCC\x87"},
        {"\xE2\x84\xAA", "k"},                     // Kelvin sign
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret long I
        {"\xC3\x9F", "\xC3\x9F"},                  // ß stays
        // ΟΔΟΣ: the last sigma ends the word; ΣΑ: a leading one does not.
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
        {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},
        {"\xCE\xA3", "\xCF\x83"},
        // A case-ignorable apostrophe between the letter and the sigma, and a space after it.
        {"A'\xCE\xA3 b", "a'\xCF\x82 b"},
        // A sigma inside a word is the ordinary small sigma.
        {"A\xCE\xA3"
         "B",
         "a\xCF\x83"
         "b"},
        {"bad\xFF"
         "BYTE\xC0",
         "bad\xFF"
         "byte\xC0"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_lower_full(c.text), c.lower) << c.text;
    }
}

// Every code point, against the database the table was generated from: a block given by its
// first and last line counts whole.
TEST(UnicodeCategory, FormatCharactersAreExactlyCategoryCfOfTheDatabase) {
    std::vector<bool> format(0x110000, false);
    std::ifstream database(TALYX_UNICODE_DATA_FILE);
    ASSERT_TRUE(database) << TALYX_UNICODE_DATA_FILE;
    std::string line;
    char32_t block_start = 0;
    std::size_t listed = 0;
    while (std::getline(database, line)) {
        // code;name;category;...
        const auto name_at = line.find(';') + 1;
        const auto category_at = line.find(';', name_at) + 1;
        if (line.compare(category_at, 3, "Cf;") != 0) {
            continue;
        }
        ++listed;
        const auto code = static_cast<char32_t>(std::stoul(line, nullptr, 16));
        const std::string name = line.substr(name_at, category_at - 1 - name_at);
        if (name.ends_with(", First>")) {
            block_start = code;
            continue;
        }
        const char32_t first = name.ends_with(", Last>") ? block_start : code;
        for (char32_t c = first; c <= code; ++c) {
            format[c] = true;
        }
    }
    ASSERT_GT(listed, 100u);
    for (char32_t c = 0; c < format.size(); ++c) {
        ASSERT_EQ(is_format_character(c), format[c]) << std::hex << static_cast<std::uint32_t>(c);
    }
}

TEST(UnicodeCategory, DirectionAndZeroWidthCharactersAreFormatOthersAreNot) {
    for (const char32_t c : {U'\u00AD', U'\u061C', U'\u180E', U'\u200B', U'\u200F', U'\u202A',
                             U'\u202E', U'\u2060', U'\u2064', U'\u2066', U'\u2069', U'\uFEFF',
                             U'\uFFF9', U'\uFFFB', U'\U000E0001', U'\U000E0020', U'\U000E007F'}) {
        EXPECT_TRUE(is_format_character(c)) << std::hex << static_cast<std::uint32_t>(c);
    }
    // Controls are category Cc, U+2065 is unassigned, U+FFFD is a symbol.
    for (const char32_t c : {U'a', U'\x1B', U'\x85', U'\u00A0', U'\u200A', U'\u2010', U'\u2065',
                             U'\u2070', U'\uFFFD', U'\U000E0002', U'\U0010FFFF'}) {
        EXPECT_FALSE(is_format_character(c)) << std::hex << static_cast<std::uint32_t>(c);
    }
}

}  // namespace
}  // namespace talyx::runtime
