// The console's line reading: what a typed line becomes, and which lines are refused.

#include "console/console.hpp"

#include <sstream>

#include <gtest/gtest.h>

namespace talyx::cli {
namespace {

std::expected<runtime::SecureBuffer, ConsoleError> prompt_with(const std::string& typed,
                                                               std::ostringstream& out) {
    std::istringstream in(typed);
    Console console{in, out, false};
    return prompt(console, "Password: ");
}

TEST(Console, APromptedLineLosesTheUnicodeWhiteSpaceAtItsEndsOnly) {
    const struct {
        std::string typed;
        std::string line;
    } cases[] = {
        {"hunter22\n", "hunter22"},
        {" \t hunter22 \r\n", "hunter22"},
        // An ideographic space, a no-break space and a line separator are white space too.
        {"\u3000hunter22\u00a0\u2028\n", "hunter22"},
        {"  two words \n", "two words"},
        {"\u00e9\u00e9\u00e9\u00e9\n", "\u00e9\u00e9\u00e9\u00e9"},
        // The zero-width space is not white space.
        {"\u200bhunter22\n", "\u200bhunter22"},
        {"last line without a break", "last line without a break"},
        {"", ""},
        {" \u3000 \n", ""},
        {"first\nsecond\n", "first"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        auto line = prompt_with(c.typed, out);
        ASSERT_TRUE(line) << c.typed;
        EXPECT_EQ(line->text(), c.line) << c.typed;
        EXPECT_EQ(out.str(), "Password: ");
    }
}

TEST(Console, ALineThatIsNotUtf8IsAReadFailure) {
    for (const std::string typed : {"hunter\xff\x32\x32\n", "hunter22\xc3\n", "\xe3\x80 x\n",
                                    "\xc0\xaf overlong\n", "\xed\xa0\x80 surrogate\n"}) {
        std::ostringstream out;
        auto line = prompt_with(typed, out);
        ASSERT_FALSE(line) << typed;
        EXPECT_TRUE(line.error().is<console_error::ReadFailed>()) << line.error().message();
    }
}

// A longer line is refused whole, even when the limit falls inside a character, and the rest of
// it is not left for the next read.
TEST(Console, ALineLongerThanTheLimitIsRefusedNotCut) {
    const std::string accent = "\u00e9";
    const struct {
        const char* name;
        std::string line;
        bool taken;
    } cases[] = {
        {"at the limit", std::string(kMaxLineBytes, 'a'), true},
        {"one byte over", std::string(kMaxLineBytes + 1, 'a'), false},
        {"two-byte character ending at the limit", std::string(kMaxLineBytes - 2, 'a') + accent,
         true},
        {"two-byte character across the limit", std::string(kMaxLineBytes - 1, 'a') + accent,
         false},
        {"5000 bytes", std::string(5000, 'a'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.line + "\nnext\n");
        std::ostringstream out;
        Console console{in, out, false};
        auto line = prompt(console, "Password: ");
        if (c.taken) {
            ASSERT_TRUE(line) << line.error().message();
            EXPECT_EQ(line->text(), c.line);
        } else {
            ASSERT_FALSE(line);
            EXPECT_TRUE(line.error().is<console_error::TooLong>());
            EXPECT_EQ(line.error().message(), "the typed line is longer than 4094 bytes");
            EXPECT_EQ(password_refusal(line.error()), "password is longer than 4094 bytes");
        }
        auto next = read_trimmed_line(console);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->text(), "next");
    }
}

}  // namespace
}  // namespace talyx::cli
