/*
 * Pins the text that debug::to_string gives for user types, numbers, booleans, containers,
 * optionals and strings. What a type offers selects its shape: a debug_name alone prints the bare
 * name, debug_values adds a parenthesised list, and debug_fields adds named fields in braces.
 * Nested values go through the same rules.
 */
#include <gtest/gtest.h>

#include <talyx/runtime/debug.hpp>

namespace talyx::runtime::debug {
namespace {

struct Unit {
    static constexpr std::string_view debug_name = "Unit";
};

struct Wrapper {
    static constexpr std::string_view debug_name = "Wrapper";
    std::array<std::uint8_t, 3> bytes{0, 1, 255};
    // std::tie holds references into this object, so the tuple may be used only while the object
    // lives.
    auto debug_values() const { return std::tie(bytes); }
};

struct Record {
    static constexpr std::string_view debug_name = "Record";
    std::uint32_t count = 7;
    std::string label = "say \"hi\"\n";
    std::optional<Wrapper> inner = Wrapper{};
    std::optional<int> missing;
    std::vector<Unit> units{Unit{}, Unit{}};
    auto debug_fields() const {
        return std::tuple{field("count", count), field("label", label), field("inner", inner),
                          field("missing", missing), field("units", units)};
    }
};

enum class Colour { red, green };

// An enum cannot have members, so its names come from a free function, declared beside it so that
// argument-dependent lookup finds it.
std::string_view debug_variant_name(Colour colour) {
    return colour == Colour::red ? "Red" : "Green";
}

struct Empty {
    static constexpr std::string_view debug_name = "Empty";
    // An empty field list still prints its braces, "Empty {}", which sets it apart from Unit.
    auto debug_fields() const { return std::tuple{}; }
};

TEST(DebugForm, WritesEveryShapeOfTheGrammar) {
    EXPECT_EQ(to_string(Unit{}), "Unit");
    EXPECT_EQ(to_string(Wrapper{}), "Wrapper([0, 1, 255])");
    EXPECT_EQ(to_string(Record{}),
              "Record { count: 7, label: \"say \\\"hi\\\"\\n\", inner: Some(Wrapper([0, 1, 255])), "
              "missing: None, units: [Unit, Unit] }");
    EXPECT_EQ(to_string(Empty{}), "Empty {}");
    EXPECT_EQ(to_string(std::int64_t{-42}), "-42");
    // The largest 64-bit value would print as -1 if it went through a signed type.
    EXPECT_EQ(to_string(std::uint64_t{18446744073709551615ULL}), "18446744073709551615");
    EXPECT_EQ(to_string(true), "true");
    EXPECT_EQ(to_string(std::vector<Colour>{Colour::green, Colour::red}), "[Green, Red]");
}

TEST(DebugForm, TextsEscapeEveryControlCharacter) {
    using namespace std::string_literals;
    // The `s` suffix keeps the zero byte at the start of the second text; as a plain literal it
    // would end there and be empty.
    const std::pair<std::string, std::string_view> cases[] = {
        {"tab\there\r\n", R"("tab\there\r\n")"},
        {"\0\x01\x1f\x7f"s, R"("\u{0}\u{1}\u{1f}\u{7f}")"},
        {"\x1b[31mred", R"("\u{1b}[31mred")"},
        // C1 controls, U+0080 and U+009F; U+00A0 and a lone lead byte are left as they are.
        {"\xc2\x80\xc2\x9f\xc2\xa0", "\"\\u{80}\\u{9f}\xc2\xa0\""},
        {"end\xc2", "\"end\xc2\""},
        {" ~\xc3\xa9", "\" ~\xc3\xa9\""},
    };
    for (const auto& [text, form] : cases) {
        EXPECT_EQ(to_string(text), form);
    }
}

}  // namespace
}  // namespace talyx::runtime::debug
