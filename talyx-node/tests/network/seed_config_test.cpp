/*
 * Checks read_seed_config by comparing flat strings instead of inspecting its result directly. A
 * helper turns either a parsed config or its error text into one string, so a single table can
 * cover accepted input and exact failure messages, positions included. A separate test feeds in
 * extreme nesting, which would be unreadable as a table row.
 */
#include <string>

#include <gtest/gtest.h>

#include <talyx/node/network/seed_config.hpp>

namespace talyx::node::network {
namespace {

// Success starts with "ok " so that an empty seed list still yields non-empty text, distinct from
// the error messages expected here. A semicolon follows each seed to keep boundaries visible:
// seeds a and b give "ok a;b;", while a single seed ab gives "ok ab;".
std::string outcome(std::string_view text) {
    auto config = read_seed_config(text);
    if (!config) {
        return config.error().text;
    }
    std::string seeds;
    for (const auto& seed : config->seeds) {
        seeds += seed + ";";
    }
    return "ok " + seeds;
}

TEST(SeedConfig, ReadsTheRecordOrReportsWhereItFails) {
    struct Case {
        std::string_view text;
        std::string_view outcome;
    };
    // Expected messages match in full, so rewording an error or shifting its column breaks a row.
    // Columns count from 1 and point at the last character consumed: in the duplicate-field row
    // the second key spans columns 15 to 21, and its closing quote is reported. Empty input gives
    // column 0, and a newline restarts the count, as the last row shows.
    const Case cases[] = {
        {R"({"seeds": ["1.2.3.4:9000", "host:1"]})", "ok 1.2.3.4:9000;host:1;"},
        {R"({"seeds": []})", "ok "},
        {R"({"other": {"x": [1, -2.5e3, null, true, "\u00e9"]}, "seeds": ["a"], "z": false})",
         "ok a;"},
        {R"([["a", "b"]])", "ok a;b;"},
        {"\n  {\"seeds\": [\"\\u0041\\n\"]}  \n", "ok A\n;"},
        {"{}", "missing field `seeds` at line 1 column 2"},
        {R"({"other": 1})", "missing field `seeds` at line 1 column 12"},
        {R"({"seeds": [], "seeds": []})", "duplicate field `seeds` at line 1 column 21"},
        {"[]", "invalid length 0, expected struct SeedConfig with 1 element at line 1 column 2"},
        {R"("x")", "invalid type: string \"x\", expected struct SeedConfig at line 1 column 3"},
        {"5", "invalid type: integer `5`, expected struct SeedConfig at line 1 column 1"},
        {"null", "invalid type: null, expected struct SeedConfig at line 1 column 4"},
        {R"({"seeds": 5})", "invalid type: integer `5`, expected a sequence at line 1 column 11"},
        {R"({"seeds": -1.5})",
         "invalid type: floating point `-1.5`, expected a sequence at line 1 column 14"},
        {R"({"seeds": {}})", "invalid type: map, expected a sequence at line 1 column 10"},
        {R"({"seeds": "a"})",
         "invalid type: string \"a\", expected a sequence at line 1 column 13"},
        {R"({"seeds": [true]})",
         "invalid type: boolean `true`, expected a string at line 1 column 15"},
        {R"({"seeds": []} x)", "trailing characters at line 1 column 15"},
        {R"([["a"], 1])", "trailing characters at line 1 column 9"},
        {R"({"seeds": ["a",]})", "trailing comma at line 1 column 16"},
        {R"({"seeds": [],})", "trailing comma at line 1 column 14"},
        {R"({"seeds" []})", "expected `:` at line 1 column 10"},
        {R"({seeds: []})", "key must be a string at line 1 column 2"},
        {R"({"seeds": ["a" "b"]})", "expected `,` or `]` at line 1 column 16"},
        {R"({"x": [1 2], "seeds": []})", "expected `,` or `]` at line 1 column 10"},
        {R"({"x": 01, "seeds": []})", "invalid number at line 1 column 8"},
        {R"({"x": tru, "seeds": []})", "expected ident at line 1 column 10"},
        {R"({"seeds": ["\q"]})", "invalid escape at line 1 column 14"},
        {"{\"seeds\": [\"\x01\"]}",
         "control character (\\u0000-\\u001F) found while parsing a "
         "string at line 1 column 13"},
        {R"({"seeds": ["a)", "EOF while parsing a string at line 1 column 13"},
        {R"({"seeds": ["a")", "EOF while parsing a list at line 1 column 14"},
        {R"({"seeds": [])", "EOF while parsing an object at line 1 column 12"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\n\"seeds\":\n[\n]\n,\n}", "trailing comma at line 6 column 1"},
    };
    for (const auto& c : cases) {
        // Streaming the input identifies the failing row, and EXPECT_EQ lets the remaining rows
        // run.
        EXPECT_EQ(outcome(c.text), c.outcome) << c.text;
    }
}

// A deeply nested member that is skipped must not exhaust the stack.
TEST(SeedConfig, SkipsDeeplyNestedMembers) {
    std::string nested = std::string(100'000, '[') + std::string(100'000, ']');
    // The seeds member comes after the nested one, so "ok x;" also proves that parsing resumes
    // correctly once all 100,000 arrays are closed.
    EXPECT_EQ(outcome(R"({"deep": )" + nested + R"(, "seeds": ["x"]})"), "ok x;");
}

}  // namespace
}  // namespace talyx::node::network
