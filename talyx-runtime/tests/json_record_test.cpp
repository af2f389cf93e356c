/*
 * Checks the record reader that turns JSON text into C++ structs by way of a field table. Two
 * shapes describe the structs, one nested in the other, and the tests hand them to the reader with
 * a text. Good input is compared member by member; bad input is compared by fault class and by the
 * full message, with path, line and column. read_leading_record stops after the first value, while
 * read_whole_record also looks at what follows it.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/runtime/json/record_reader.hpp>

namespace talyx::runtime::json {
namespace {

// The two widths give the range tests their edges: 255 fits low and 256 does not, and 4294967295
// is the largest value of high.
struct Limits {
    std::uint8_t low = 0;
    std::uint32_t high = 0;
};

struct Sample {
    std::string name;
    std::uint64_t amount = 0;
    Limits limits;
    std::vector<std::string> tags;
    // The default differs from an empty string, so a test can tell a note that was absent from one
    // that was read.
    std::string note = "unset";
};

// Must stay above kSampleShape, which is built from it: objects at namespace scope in one file are
// initialised in the order of their definitions.
const RecordShape<Limits> kLimitsShape{"Limits",
                                       {field("low", &Limits::low), field("high", &Limits::high)}};

// The order of the entries matters, since a JSON array is matched to them by position: ["n", 5,
// [1, 2], [], "x"] fills name, amount, limits, tags, note. The true on the last entry lets note be
// left out, both as an object key and as the fifth array element.
const RecordShape<Sample> kSampleShape{
    "Sample",
    {field("name", &Sample::name), field("amount", &Sample::amount),
     nested("limits", &Sample::limits, kLimitsShape), field("tags", &Sample::tags),
     field("note", &Sample::note, true)},
};

constexpr std::string_view kLimits = R"("limits": [1, 2])";

TEST(JsonRecord, BindsObjectsAndArraysByTheFieldTable) {
    auto object = read_leading_record(
        R"({"tags": ["a", "\u00e9"], "other": {"x": [[{}]]}, "other": 1, "amount": 18446744073709551615,
            "limits": {"high": 4294967295, "low": 255}, "name": ""} trailing bytes)",
        kSampleShape);
    ASSERT_TRUE(object) << object.error().message();
    EXPECT_EQ(object->name, "");
    EXPECT_EQ(object->amount, UINT64_MAX);
    EXPECT_EQ(object->limits.low, 255);
    EXPECT_EQ(object->limits.high, UINT32_MAX);
    EXPECT_EQ(object->tags, (std::vector<std::string>{"a", "\xc3\xa9"}));
    EXPECT_EQ(object->note, "unset");

    auto array = read_leading_record(R"(["n", 5, [1, 2], [], "x"])", kSampleShape);
    ASSERT_TRUE(array) << array.error().message();
    EXPECT_EQ(array->amount, 5u);
    EXPECT_EQ(array->note, "x");
    // Four elements are enough because the one left out is the optional last field; the member
    // keeps its default.
    auto short_array = read_leading_record(R"(["n", 5, [1, 2], []])", kSampleShape);
    ASSERT_TRUE(short_array) << short_array.error().message();
    EXPECT_EQ(short_array->note, "unset");
}

TEST(JsonRecord, RefusesWithTheFaultItsClassAndThePathOfTheValue) {
    // All required fields, without braces, 54 bytes long. With the opening brace that makes 55, so
    // in the duplicate case the second "name" ends at column 63, and in the trailing comma case
    // the closing brace is at column 57.
    const std::string ok =
        std::string(R"("name": "n", "amount": 1, "tags": [], )") + std::string(kLimits);
    const struct {
        std::string text;
        // Mostly, syntax means malformed JSON and data means well-formed JSON that does not fit
        // the shape. A sixth array element is the exception: it counts as syntax, because the
        // reader expects the array to close after the fifth.
        JsonFault fault;
        // The path comes first and is absent at the top level. Numbers are sorted before they are
        // checked: -1 is an integer with an invalid value, but 18446744073709551616 is one past
        // the u64 range and becomes a floating point of the wrong type, as do 1.0 and 1e3.
        std::string message;
    } cases[] = {
        {"", JsonFault::syntax, "EOF while parsing a value at line 1 column 0"},
        {"  x", JsonFault::syntax, "expected value at line 1 column 3"},
        {"null", JsonFault::data, "invalid type: null, expected struct Sample at line 1 column 4"},
        {R"("5")", JsonFault::data,
         "invalid type: string \"5\", expected struct Sample at line 1 column 3"},
        {"{}", JsonFault::data, "missing field `name` at line 1 column 2"},
        {R"({"NAME": "n"})", JsonFault::data, "missing field `name` at line 1 column 13"},
        {"{" + ok + R"(, "name": "n"})", JsonFault::data,
         "duplicate field `name` at line 1 column 63"},
        {"{" + ok + ",}", JsonFault::syntax, "trailing comma at line 1 column 57"},
        {R"({"amount": -1})", JsonFault::data,
         "amount: invalid value: integer `-1`, expected u64 at line 1 column 13"},
        {R"({"amount": 18446744073709551616})", JsonFault::data,
         "amount: invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 "
         "column 31"},
        {R"({"amount": 1.0})", JsonFault::data,
         "amount: invalid type: floating point `1.0`, expected u64 at line 1 column 14"},
        {R"({"amount": 1e3})", JsonFault::data,
         "amount: invalid type: floating point `1000.0`, expected u64 at line 1 column 14"},
        {R"({"amount": 1e400})", JsonFault::syntax,
         "amount: number out of range at line 1 column 16"},
        {R"({"amount": "5"})", JsonFault::data,
         "amount: invalid type: string \"5\", expected u64 at line 1 column 14"},
        {R"({"amount": null})", JsonFault::data,
         "amount: invalid type: null, expected u64 at line 1 column 15"},
        {R"({"limits": {"low": 256}})", JsonFault::data,
         "limits.low: invalid value: integer `256`, expected u8 at line 1 column 22"},
        {R"({"limits": {"low": 1}})", JsonFault::data,
         "limits: missing field `high` at line 1 column 21"},
        {R"({"tags": ["a", 5]})", JsonFault::data,
         "tags[1]: invalid type: integer `5`, expected a string at line 1 column 16"},
        {R"({"tags": ["a",]})", JsonFault::syntax, "tags: trailing comma at line 1 column 15"},
        {R"({"name": 5})", JsonFault::data,
         "name: invalid type: integer `5`, expected a string at line 1 column 10"},
        {R"({"note": null, "name": "n"})", JsonFault::data,
         "note: invalid type: null, expected a string at line 1 column 13"},
        {R"({"other": [1, }]})", JsonFault::syntax, "other: expected value at line 1 column 15"},
        {"{\"name\": \"\xff\"}", JsonFault::syntax,
         "name: invalid unicode code point at line 1 column 11"},
        {"{\"x\": \"\xed\xa0\x80\"}", JsonFault::syntax,
         "x: invalid unicode code point at line 1 column 9"},
        {R"({"name": "\ud800"})", JsonFault::syntax,
         "name: unexpected end of hex escape at line 1 column 17"},
        {R"(["n"])", JsonFault::data,
         "invalid length 1, expected struct Sample with 5 elements at line 1 column 5"},
        {R"(["n", -5])", JsonFault::data,
         "[1]: invalid value: integer `-5`, expected u64 at line 1 column 8"},
        {R"(["n", 5, [1, 2], [], "x", 6])", JsonFault::syntax,
         "trailing characters at line 1 column 27"},
        {R"(["n", 5, [1, 2], [], "x",])", JsonFault::syntax, "trailing comma at line 1 column 26"},
        {R"(["n", 5, [1, 2], [],])", JsonFault::syntax, "trailing comma at line 1 column 21"},
        {R"({"name": "n")", JsonFault::syntax, "EOF while parsing an object at line 1 column 12"},
        {"{\n\"name\"\n5}", JsonFault::syntax, "expected `:` at line 3 column 1"},
        {R"({"a" : 1 "b"})", JsonFault::syntax, "expected `,` or `}` at line 1 column 10"},
        {R"({5: 1})", JsonFault::syntax, "key must be a string at line 1 column 2"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        auto read = read_leading_record(row.text, kSampleShape);
        // Has to be an ASSERT, as error() may not be called on a result that holds a value. It
        // ends the whole test, so later rows do not run.
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().fault, row.fault);
        EXPECT_EQ(read.error().message(), row.message);
    }
}

TEST(JsonRecord, ALongStringOfTheWrongTypeIsQuotedOnlyInPart) {
    // 1 + 2 x 600 bytes: the cut at 1024 falls inside an "é" and moves back to its start.
    std::string value = "a";
    // Each "é" starts at an odd offset. The one that starts at 1023 covers bytes 1023 and 1024, so
    // 1 + 2 x 511 = 1023 bytes remain when it is dropped.
    for (int i = 0; i < 600; ++i)
        value += "\xc3\xa9";
    auto read = read_leading_record(R"({"amount": ")" + value + R"("})", kSampleShape);
    ASSERT_FALSE(read);
    const std::string message = read.error().message();
    EXPECT_TRUE(message.starts_with("amount: invalid type: string \"" + value.substr(0, 1023) +
                                    "\" (the first 1023 of 1201 bytes), expected u64 at line 1"))
        << message;
    // Bounds the whole message: the quoted 1023 bytes plus the fixed words around them, well below
    // the 1201 bytes of the value alone.
    EXPECT_LT(message.size(), 1200u);
}

TEST(JsonRecord, DuplicateFieldIsRaisedBeforeTheSecondValueIsRead) {
    // The second value is not even well-formed: the duplicate is found first.
    auto read = read_leading_record(R"({"name": "a", "name": [})", kSampleShape);
    ASSERT_FALSE(read);
    // Column 20 is the closing quote of the second key, before its colon.
    EXPECT_EQ(read.error().message(), "duplicate field `name` at line 1 column 20");
}

TEST(JsonRecord, WholeTextAllowsOnlyWhiteSpaceAfterTheValue) {
    // The text is 20 bytes long, so in the last case the blank is column 21 and the x is column
    // 22, where the fault is reported.
    const std::string text = R"(["n", 5, [1, 2], []])";
    EXPECT_TRUE(read_whole_record(text + " \n\t", kSampleShape));
    EXPECT_TRUE(read_leading_record(text + " x", kSampleShape));
    auto trailing = read_whole_record(text + " x", kSampleShape);
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.error().message(), "trailing characters at line 1 column 22");
}

}  // namespace
}  // namespace talyx::runtime::json
