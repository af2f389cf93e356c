/*
 * Tests the JSON cursor in two ways: against nlohmann::json as an independent judge on generated
 * and damaged texts, and against fixed tables of decoded strings, raw values and error messages.
 * The generator makes well-formed values, mutate() damages them, and read_document() must agree
 * with the other parser on whether a text is valid. Known disagreements have a table of their own.
 * The last test reads extreme nesting on a small stack.
 */
#include <cstdint>
#include <pthread.h>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <talyx/runtime/json/json_cursor.hpp>
#include <talyx/runtime/json/record_reader.hpp>

namespace talyx::runtime::json {
namespace {

// Skipping a value checks its syntax but stops behind it, so expect_end is needed to refuse texts
// such as "1 2".
JsonResult<void> read_document(std::string_view text) {
    JsonCursor cursor(text);
    TALYX_TRY_VOID(cursor.skip_value());
    return expect_end(cursor);
}

// A random well-formed value; strings take escapes and multi-byte characters.
std::string random_value(std::mt19937& random, int depth) {
    // Gives 0 to n - 1. The standard fixes the output of mt19937 but not that of its
    // distributions, so the plain remainder keeps the generated texts the same with any library.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Below depth 3 only cases 0 to 3 can be picked, so arrays and objects no longer occur and the
    // recursion ends.
    switch (depth > 3 ? pick(4) : pick(6)) {
        case 0:
            return pick(2) ? "null" : (pick(2) ? "true" : "false");
        case 1: {
            // Two entries lie one beyond the 64-bit ranges, unsigned at the top and signed at the
            // bottom. They are still valid JSON numbers and must be accepted; 1e308 still fits a
            // double.
            static const char* const numbers[] = {"0",
                                                  "-0",
                                                  "12",
                                                  "-7",
                                                  "1.5",
                                                  "2e10",
                                                  "-3.25E-2",
                                                  "18446744073709551616",
                                                  "-9223372036854775809",
                                                  "1e308"};
            return numbers[pick(10)];
        }
        case 2:
        case 3: {
            // Pieces are whole escapes or whole characters, never halves, so any sequence of them
            // forms a valid string.
            static const char* const pieces[] = {
                "a",    "\\n", "\\u00e9", "\\ud83d\\ude00", "\xc3\xa9", "\xf0\x9f\x98\x80",
                "\\\"", " "};
            std::string text = "\"";
            for (int i = pick(5); i > 0; --i)
                text += pieces[pick(8)];
            return text + "\"";
        }
        case 4: {
            std::string text = "[";
            // `i` counts down to 1, so the comma is left out after the last element only. The
            // object case below works the same way and also gets distinct keys from `i`.
            for (int i = pick(4); i > 0; --i)
                text += random_value(random, depth + 1) + (i > 1 ? "," : "");
            return text + "]";
        }
        default: {
            std::string text = "{";
            for (int i = pick(4); i > 0; --i)
                text += "\"k" + std::to_string(i) + "\":" + random_value(random, depth + 1) +
                        (i > 1 ? ", " : "");
            return text + "}";
        }
    }
}

// Makes one to three random edits, since the remainder is 0 to 2 and the loop includes 0. The
// result may be valid or not; the caller asks the other parser.
std::string mutate(std::string text, std::mt19937& random) {
    static constexpr std::string_view kBytes =
        "{}[],:\"\\u0123456789eE+-.ntfa \n\x01\x80\xc3\xed\xff";
    for (int i = static_cast<int>(random() % 3); i >= 0; --i) {
        // `at` may equal the size, which lets an insertion append. Erasing and replacing have no
        // byte there and leave the text as it is.
        auto at = text.empty() ? 0 : random() % (text.size() + 1);
        char byte = kBytes[random() % kBytes.size()];
        switch (random() % 3) {
            case 0:
                text.insert(at, 1, byte);
                break;
            case 1:
                if (at < text.size())
                    text.erase(at, 1);
                break;
            default:
                if (at < text.size())
                    text[at] = byte;
        }
    }
    return text;
}

TEST(JsonReader, AcceptsExactlyTheTextsAnIndependentParserAccepts) {
    std::mt19937 random(20261216);
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        auto text = random_value(random, 0);
        // Every fourth text stays well-formed; the other three in four are damaged.
        if (i % 4 != 0)
            text = mutate(std::move(text), random);
        auto ours = read_document(text);
        bool theirs = nlohmann::json::accept(text);
        accepted += theirs ? 1 : 0;
        ASSERT_EQ(ours.has_value(), theirs) << text << "\n" << (ours ? "" : ours.error().message());
    }
    // The 5000 undamaged texts are accepted anyway, so going above that number also takes damaged
    // texts that are still valid. Otherwise the comparison would hardly test acceptance after
    // edits.
    EXPECT_GT(accepted, 5000);
}

TEST(JsonReader, RowsWhereTheReaderDecidesOtherwise) {
    // Both texts are accepted by the other parser and refused here. The explicit length of 4 keeps
    // the zero byte and the "x" behind it in the second text.
    const struct {
        std::string text;
        std::string ours;
    } rows[] = {
        // The other parser skips a byte order mark before the value.
        {"\xef\xbb\xbf[]", "expected value at line 1 column 1"},
        // The other parser takes a zero byte for the end of the text.
        {std::string("[]\0x", 4), "trailing characters at line 1 column 3"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_TRUE(nlohmann::json::accept(row.text));
        auto ours = read_document(row.text);
        ASSERT_FALSE(ours);
        EXPECT_EQ(ours.error().message(), row.ours);
    }
}

TEST(JsonReader, StringsAreDecodedAndMustBeUtf8) {
    const struct {
        std::string text;
        std::string decoded;  // empty: refused with `error`
        std::string error;
    } rows[] = {
        {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t", ""},
        {R"("\u00e9\u20ac\ud83d\ude00")", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", ""},
        {"\"\xf4\x8f\xbf\xbf\"", "\xf4\x8f\xbf\xbf", ""},
        {R"("\udc00")", "", "lone leading surrogate in hex escape at line 1 column 7"},
        {R"("\ud800\u0041")", "", "lone leading surrogate in hex escape at line 1 column 13"},
        {R"("\ud800x")", "", "unexpected end of hex escape at line 1 column 8"},
        {R"("\u12G4")", "", "invalid escape at line 1 column 6"},
        {R"("\x")", "", "invalid escape at line 1 column 3"},
        {"\"\xc0\x80\"", "", "invalid unicode code point at line 1 column 2"},
        {"\"\xe0\x80\x80\"", "", "invalid unicode code point at line 1 column 3"},
        {"\"\xf4\x90\x80\x80\"", "", "invalid unicode code point at line 1 column 3"},
        {"\"\xc3", "", "EOF while parsing a string at line 1 column 2"},
        {"\"a\x1f\"", "",
         "control character (\\u0000-\\u001F) found while parsing a string at "
         "line 1 column 3"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        JsonCursor cursor(row.text);
        // string() starts behind the opening quote, so the quote has to be taken first. It still
        // counts in the reported columns.
        cursor.take();
        auto text = cursor.string();
        if (row.error.empty()) {
            ASSERT_TRUE(text) << text.error().message();
            EXPECT_EQ(*text, row.decoded);
        } else {
            ASSERT_FALSE(text);
            EXPECT_EQ(text.error().message(), row.error);
        }
    }
}

// A record with no members, so that a shape built on it treats any member of the text as unknown.
struct Empty {};

// The text of one value as it stands, for a caller that reads it later with its own reader.
TEST(JsonReader, RawValueGivesTheValuesOwnText) {
    // Blanks before the value are not part of `raw`, and blanks after it stay unread, as the first
    // row shows.
    const struct {
        std::string_view text;
        std::string_view raw;
        std::string_view after;
    } cases[] = {
        {"  {\"a\": [1, {\"b\": null}]} , 2", "{\"a\": [1, {\"b\": null}]}", " , 2"},
        {"\"x\\\"y\"}", "\"x\\\"y\"", "}"},
        {"\n-1.5e3]", "-1.5e3", "]"},
        {"true", "true", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        JsonCursor cursor(c.text);
        auto raw = cursor.raw_value();
        ASSERT_TRUE(raw.has_value()) << raw.error().message();
        EXPECT_EQ(*raw, c.raw);
        // Only the first unread byte is compared; nullopt stands for the end of the text.
        EXPECT_EQ(cursor.peek(), c.after.empty() ? std::nullopt : std::optional(c.after[0]));
    }
    // The array breaks off after a comma, so raw_value has to check the syntax of what it hands
    // out and not merely find its end.
    JsonCursor broken("{\"a\": [1,}");
    EXPECT_FALSE(broken.raw_value().has_value());
}

// Has the signature pthread_create demands, so the outcome goes back through the pointer to the
// caller's bool.
void* read_deep_body(void* result) {
    // A megabyte of nesting inside a member the record does not know.
    constexpr std::size_t kDepth = 500'000;
    // 500,000 brackets on each side make a million bytes. The record has no "deep" member, so the
    // reader has to skip the whole value.
    std::string body = "{\"deep\": " + std::string(kDepth, '[') + std::string(kDepth, ']') + "}";
    const RecordShape<Empty> shape{"Empty", {}};
    *static_cast<bool*>(result) = read_leading_record(body, shape).has_value();
    return nullptr;
}

TEST(JsonReader, DeepNestingDecodesOnASmallStack) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // 64 KiB is 65,536 bytes for 500,000 levels, less than one byte a level, so a reader that
    // recursed per level would overflow the stack.
    pthread_attr_setstacksize(&attributes, 64 * 1024);
    pthread_t thread;
    bool decoded = false;
    ASSERT_EQ(pthread_create(&thread, &attributes, read_deep_body, &decoded), 0);
    // `decoded` lives in this frame and is written by the thread, so the join must come before it
    // is read and before the frame ends.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_TRUE(decoded);
}

}  // namespace
}  // namespace talyx::runtime::json
