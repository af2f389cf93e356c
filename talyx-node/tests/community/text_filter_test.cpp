#include <string>

#include <gtest/gtest.h>

#include <talyx/node/community/text_filter.hpp>

namespace talyx::node::community {
namespace {

constexpr std::string_view kPhrase = "policy violation: contains banned phrase";
constexpr std::string_view kSpam = "spam: excessive repeated characters";

TEST(ChatTextFilter, PhrasesAndRepeatedCharacters) {
    struct Case {
        std::string text;
        std::optional<std::string_view> reason;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"hello there, how is the chain today?", std::nullopt},
        {"Pump And Dump tonight", kPhrase},
        // Inside a longer word, no boundaries needed.
        {"xxpump and dumpyy", kPhrase},
        {"SHARE YOUR SEED PHRASE", kPhrase},
        {"aaaa", std::nullopt},
        {"aaaaa", kSpam},
        {"aaAaA", kSpam},
        {"!!!!!", kSpam},
        {"ab ab ab ab ab", std::nullopt},
        // Four, then a different character, then four again.
        {"aaaabaaaa", std::nullopt},
        // Multi-byte characters count as one each: "ééééé" is five, "éééé" four.
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", std::nullopt},
        {"\xC3\xA9\xC3\x89\xC3\xA9\xC3\x89\xC3\xA9", kSpam},
        // "İ" lowers to "i" and a combining dot: "İİ" is never five equal characters in a row.
        {"\xC4\xB0\xC4\xB0\xC4\xB0\xC4\xB0\xC4\xB0", std::nullopt},
        // The last of five capital sigmas ends the word and lowers to final sigma, the others to
        // the medial form: four equal characters, then another. Six make five medial ones.
        {"\xCE\xA3\xCE\xA3\xCE\xA3\xCE\xA3\xCE\xA3", std::nullopt},
        {"\xCE\xA3\xCE\xA3\xCE\xA3\xCE\xA3\xCE\xA3\xCE\xA3", kSpam},
        // Five stray bytes in a row are five equal characters too.
        {"\xFF\xFF\xFF\xFF\xFF", kSpam},
        {"\xFF\xFE\xFF\xFE\xFF", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto reason = check_chat_text(c.text);
        if (c.reason) {
            EXPECT_EQ(reason, std::string(*c.reason)) << c.text;
        } else {
            EXPECT_EQ(reason, std::nullopt) << c.text;
        }
    }
}

TEST(ChatTextFilter, APhraseWinsOverRepeatedCharacters) {
    EXPECT_EQ(check_chat_text("PUMP AND DUMP!!!!!!"), std::string(kPhrase));
}

}  // namespace
}  // namespace talyx::node::community
