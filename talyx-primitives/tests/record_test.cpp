/*
 * Tests the primitives below the record encoding: variable-length integers, options, booleans,
 * text, byte strings, lists and floats. Writer appends to a vector the caller owns, and Reader
 * walks a byte range, moving past what it has read, so reads must follow the order of the writes.
 * Failures are compared by their exact message, which makes the wording and the reported byte
 * counts part of the tested behaviour.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <talyx/primitives/record/reader.hpp>
#include <talyx/primitives/record/utf8.hpp>
#include <talyx/primitives/record/writer.hpp>
#include <talyx/runtime/hex.hpp>

namespace talyx::primitives::record {
namespace {

// Goes from hex text to bytes. A malformed literal makes value() throw, which fails the test at
// once.
std::vector<std::uint8_t> hex(std::string_view text) {
    return runtime::from_hex(text).value();
}

template <typename T>
std::string outcome(const std::expected<T, RecordDecodeError>& result) {
    if (result.has_value()) {
        return "ok " + std::to_string(*result);
    }
    return result.error().message();
}

TEST(RecordVarint, WritesTheShortestForm) {
    struct Case {
        std::uint64_t value;
        std::string_view bytes;
    };
    // The cases sit on both sides of each width change. Up to 250 the value is its own byte; 251
    // already needs the marker fb, because bytes from fb upwards are taken as markers. Then fc
    // precedes four bytes and fd eight, all little-endian.
    const Case cases[] = {
        {0, "00"},
        {250, "fa"},
        {251, "fbfb00"},
        {65'535, "fbffff"},
        {65'536, "fc00000100"},
        {4'294'967'295ULL, "fcffffffff"},
        {4'294'967'296ULL, "fd0000000001000000"},
        {~0ULL, "fdffffffffffffffff"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> out;
        Writer(out).varint(c.value);
        EXPECT_EQ(runtime::to_hex(out), c.bytes) << c.value;
        Reader in(out);
        EXPECT_EQ(in.varint64().value(), c.value);
        EXPECT_TRUE(in.remaining().empty());
    }
}

TEST(RecordVarint, ReadsByFieldWidth) {
    struct Case {
        std::string_view bytes;
        std::string as16;
        std::string as32;
        std::string as64;
    };
    const std::string too_wide_16_32 = "InvalidIntegerType { expected: U16, found: U32 }";
    // The marker is judged before the payload: fd01 is refused as too wide by the 16-bit and
    // 32-bit reads, while the 64-bit read accepts the marker and finds 1 of 8 bytes, so 7 are
    // missing. Width counts, not value: fc05000000 is just 5, yet a 16-bit read refuses it.
    const Case cases[] = {
        // Longer forms than needed are accepted.
        {"fb0500", "ok 5", "ok 5", "ok 5"},
        {"fc05000000", too_wide_16_32, "ok 5", "ok 5"},
        {"fc00000100", too_wide_16_32, "ok 65536", "ok 65536"},
        {"fd0000000001000000", "InvalidIntegerType { expected: U16, found: U64 }",
         "InvalidIntegerType { expected: U32, found: U64 }", "ok 4294967296"},
        {"fe", "InvalidIntegerType { expected: U16, found: U128 }",
         "InvalidIntegerType { expected: U32, found: U128 }",
         "InvalidIntegerType { expected: U64, found: U128 }"},
        {"ff", "InvalidIntegerType { expected: U16, found: Reserved }",
         "InvalidIntegerType { expected: U32, found: Reserved }",
         "InvalidIntegerType { expected: U64, found: Reserved }"},
        {"", "UnexpectedEnd { additional: 1 }", "UnexpectedEnd { additional: 1 }",
         "UnexpectedEnd { additional: 1 }"},
        {"fb05", "UnexpectedEnd { additional: 1 }", "UnexpectedEnd { additional: 1 }",
         "UnexpectedEnd { additional: 1 }"},
        {"fd01", "InvalidIntegerType { expected: U16, found: U64 }",
         "InvalidIntegerType { expected: U32, found: U64 }", "UnexpectedEnd { additional: 7 }"},
    };
    for (const auto& c : cases) {
        auto bytes = hex(c.bytes);
        // Each read gets its own reader, since a read moves the position on.
        Reader r16(bytes), r32(bytes), r64(bytes);
        EXPECT_EQ(outcome(r16.varint16()), c.as16) << c.bytes;
        EXPECT_EQ(outcome(r32.varint32()), c.as32) << c.bytes;
        EXPECT_EQ(outcome(r64.varint64()), c.as64) << c.bytes;
    }
}

TEST(RecordReader, SmallValuesAndTheirFailures) {
    struct Case {
        std::string_view bytes;
        std::function<std::string(Reader&)> read;
        std::string expected;
    };
    auto as_text = [](auto result) -> std::string {
        if (!result) {
            return result.error().message();
        }
        // The branch must be chosen at compile time, because std::to_string has no overload for
        // std::string.
        if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, std::string>) {
            return "ok " + *result;
        } else {
            return "ok " + std::to_string(*result);
        }
    };
    auto option = [&](Reader& in) { return as_text(in.option_tag()); };
    auto boolean = [&](Reader& in) { return as_text(in.boolean()); };
    auto text = [&](Reader& in) { return as_text(in.text()); };
    auto tx_type_index = [&](Reader& in) { return as_text(in.variant_index(4)); };
    // Text is a length followed by UTF-8. In 0261e2 the announced bytes are there but end inside a
    // character, so error_len is None; in 03e282 one announced byte is missing, and the length
    // error comes first. The sequences c0af (overlong), eda080 (a surrogate) and f4908080 (above
    // U+10FFFF) are ill-formed from their first byte, hence valid_up_to 0.
    const Case cases[] = {
        {"00", option, "ok 0"},
        {"01", option, "ok 1"},
        {"02", option, "UnexpectedVariant { type_name: \"Option<T>\", allowed: 0..=1, found: 2 }"},
        {"", option, "UnexpectedEnd { additional: 1 }"},
        {"01", boolean, "ok 1"},
        {"07", boolean, "InvalidBooleanValue(7)"},
        {"03616263", text, "ok abc"},
        {"02c3a9", text, "ok \xc3\xa9"},
        {"0461ff6263", text, "Utf8 { inner: Utf8Error { valid_up_to: 1, error_len: Some(1) } }"},
        {"0261e2", text, "Utf8 { inner: Utf8Error { valid_up_to: 1, error_len: None } }"},
        {"02c0af", text, "Utf8 { inner: Utf8Error { valid_up_to: 0, error_len: Some(1) } }"},
        {"03eda080", text, "Utf8 { inner: Utf8Error { valid_up_to: 0, error_len: Some(1) } }"},
        {"04f4908080", text, "Utf8 { inner: Utf8Error { valid_up_to: 0, error_len: Some(1) } }"},
        {"03e282", text, "UnexpectedEnd { additional: 1 }"},
        {"03", tx_type_index, "ok 3"},
        {"04", tx_type_index,
         "OtherString(\"invalid value: integer `4`, expected variant index 0 <= i < 4\")"},
    };
    for (const auto& c : cases) {
        auto bytes = hex(c.bytes);
        Reader in(bytes);
        EXPECT_EQ(c.read(in), c.expected) << c.bytes;
    }
}

// One U+FFFD per ill-formed sequence: a cut-short sequence is one, a bad lead byte or a stray
// continuation byte one each.
TEST(RecordUtf8, LossyTextReplacesEachIllFormedSequence) {
    const std::string bad = "\xEF\xBF\xBD";
    // In e28241 the bytes e2 82 form one cut-short sequence, so a single mark precedes the A. In
    // eda080 the byte a0 cannot follow ed, so ed stands alone and a0 and 80 are strays, giving
    // three marks. The NUL case builds its string by count because a literal would end at the
    // first NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"616263", "abc"},
        {"c3a9f09f9880", "\xc3\xa9\xf0\x9f\x98\x80"},
        {"61ff62", "a" + bad + "b"},
        {"61e282", "a" + bad},
        {"e28241", bad + "A"},
        {"f09f9841", bad + "A"},
        {"c0af", bad + bad},
        {"eda080", bad + bad + bad},
        {"0000", std::string(2, '\0')},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(lossy_utf8(hex(bytes)), expected) << bytes;
    }
}

TEST(RecordReader, HostileLengthsNeverReserveBeyondTheInput) {
    // A byte string announcing 2^40 bytes with 10 present.
    auto bytes =
        hex("fd0000000000010000"
            "00112233445566778899");
    Reader in(bytes);
    // A byte string checks the whole announced length at once and reports all that is missing.
    EXPECT_EQ(in.byte_string().error().message(),
              "UnexpectedEnd { additional: " + std::to_string((1ULL << 40) - 10) + " }");
    Reader list_reader(bytes);
    // A byte list goes element by element instead: it uses up the ten bytes present and then lacks
    // one.
    EXPECT_EQ(list_reader.byte_list().error().message(), "UnexpectedEnd { additional: 1 }");

    // A list announcing a billion elements followed by nothing.
    auto billion = hex("fc00ca9a3b");
    Reader list_in(billion);
    auto list = list_in.list<std::uint64_t>([](Reader& r) { return r.varint64(); });
    EXPECT_EQ(list.error().message(), "UnexpectedEnd { additional: 1 }");
    // Room reserved up front is capped at 2^20 bytes divided by the element size, rounded down:
    // 1048576 / 6 gives 174762. A count below the cap, such as 3, is kept as it is.
    EXPECT_EQ(Reader::reservation_for(1'000'000'000, 1), 1u << 20);
    EXPECT_EQ(Reader::reservation_for(1'000'000'000, 2), 524'288u);
    EXPECT_EQ(Reader::reservation_for(1'000'000'000, 6), 174'762u);
    EXPECT_EQ(Reader::reservation_for(3, 6), 3u);
}

TEST(RecordWriter, ByteStringsTextsAndFloatsRoundTrip) {
    std::vector<std::uint8_t> out;
    Writer writer(out);
    std::vector<std::uint8_t> blob(300, 0xab);
    writer.byte_string(blob);
    writer.text("héllo");
    writer.f64(-1.5);
    writer.f64(std::numeric_limits<double>::infinity());
    writer.fixed(std::array<std::uint8_t, 2>{9, 8});
    // 300 is 0x012c, so the length prefix is fb followed by 2c 01.
    EXPECT_EQ(runtime::to_hex(std::span(out).first(3)), "fb2c01");

    Reader in(out);
    EXPECT_EQ(in.byte_string().value(), blob);
    EXPECT_EQ(in.text().value(), "héllo");
    EXPECT_EQ(in.f64().value(), -1.5);
    EXPECT_TRUE(std::isinf(in.f64().value()));
    EXPECT_EQ((in.fixed<2>().value()), (std::array<std::uint8_t, 2>{9, 8}));
    EXPECT_TRUE(in.remaining().empty());
    // With the input used up, even one more byte must be an error and not a zero.
    EXPECT_EQ(in.fixed<1>().error().message(), "UnexpectedEnd { additional: 1 }");
}

TEST(RecordWriter, FloatIsLittleEndianBinary64) {
    std::vector<std::uint8_t> out;
    // The writer can be a temporary, since the bytes land in out. 1.0 is 3ff0000000000000 as a
    // 64-bit pattern, so its two non-zero bytes come last.
    Writer(out).f64(1.0);
    EXPECT_EQ(runtime::to_hex(out), "000000000000f03f");
}

}  // namespace
}  // namespace talyx::primitives::record
