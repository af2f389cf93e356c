/*
 * Checks hex writing and reading in three forms: growing vectors, a buffer of fixed size, and the
 * secret types. The secret forms are held against the plain ones, in output as well as in error
 * texts.
 */
#include <algorithm>
#include <array>

#include <gtest/gtest.h>

#include <talyx/runtime/hex.hpp>

namespace talyx::runtime {
namespace {

TEST(Hex, WritesLowerCaseAndReadsEitherCase) {
    const std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xab, 0xff};
    EXPECT_EQ(to_hex(bytes), "000fabff");
    EXPECT_EQ(from_hex("000FabFF").value(), bytes);
    EXPECT_EQ(from_hex("").value(), std::vector<std::uint8_t>{});
}

TEST(Hex, RejectsMalformedText) {
    struct Case {
        std::string_view text;
        std::string message;
    };
    // Positions count from 0 and name the first bad character. The text " 00a" has four
    // characters, so it passes the length check and is refused for its space: blanks are not
    // skipped.
    const Case cases[] = {
        {"abc", "odd number of hex digits: 3"},
        {"0g", "invalid hex digit at position 1"},
        {"zz00", "invalid hex digit at position 0"},
        {" 00a", "invalid hex digit at position 0"},
    };
    for (const auto& c : cases) {
        auto result = from_hex(c.text);
        ASSERT_FALSE(result.has_value()) << c.text;
        EXPECT_EQ(result.error().message(), c.message) << c.text;
    }
}

TEST(Hex, FixedSizeReadChecksTheLength) {
    std::array<std::uint8_t, 2> out{};
    EXPECT_TRUE(from_hex_into("beef", out).has_value());
    EXPECT_EQ(out, (std::array<std::uint8_t, 2>{0xbe, 0xef}));
    // Two bytes need four digits. Three digits are reported as a wrong length here, not as an odd
    // number.
    EXPECT_EQ(from_hex_into("bee", out).error().message(), "expected 4 hex digits, got 3");
    EXPECT_EQ(from_hex_into("beefbe", out).error().message(), "expected 4 hex digits, got 6");
}

TEST(Hex, SecretFormsMatchThePlainOnes) {
    const std::array<std::uint8_t, 3> bytes{0x00, 0xab, 0xff};
    EXPECT_EQ(to_hex_secret(bytes).text(), to_hex(bytes));
    auto read = from_hex_secret("00ABff");
    ASSERT_TRUE(read.has_value());
    // The secret result is read through span(), so it is compared element by element with the
    // array.
    EXPECT_TRUE(std::ranges::equal(read->span(), bytes));
    EXPECT_EQ(from_hex_secret("abc").error().message(), "odd number of hex digits: 3");
    EXPECT_EQ(from_hex_secret("0g").error().message(), "invalid hex digit at position 1");
}

}  // namespace
}  // namespace talyx::runtime
