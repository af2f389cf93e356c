#include <string>

#include <gtest/gtest.h>

#include <talyx/node/network/peer_text.hpp>

namespace talyx::node::network {
namespace {

TEST(PeerText, ControlCharactersAreEscaped) {
    EXPECT_EQ(peer_text_for_log("plain text é"), "plain text é");
    EXPECT_EQ(peer_text_for_log("a\nb\r\tc\\"), "a\\nb\\r\\tc\\\\");
    EXPECT_EQ(peer_text_for_log("\x1b[2J\x7f"), "\\x1b[2J\\x7f");
    EXPECT_EQ(peer_text_for_log("next\xc2\x85line"), "next\\u{85}line");
    EXPECT_EQ(peer_text_for_log(std::string("nul\0end", 7)), "nul\\x00end");
    EXPECT_EQ(peer_text_for_log("bad \xff byte"), "bad \\xff byte");
}

TEST(PeerText, LongTextIsCutOnACharacterBoundary) {
    EXPECT_EQ(peer_text_for_log(std::string(300, 'a')), std::string(256, 'a'));
    // 255 bytes of 'a' leave no room for the two bytes of é.
    EXPECT_EQ(peer_text_for_log(std::string(255, 'a') + "é"), std::string(255, 'a'));
    // Nor for a whole escape.
    EXPECT_EQ(peer_text_for_log(std::string(255, 'a') + "\n"), std::string(255, 'a'));
}

}  // namespace
}  // namespace talyx::node::network
