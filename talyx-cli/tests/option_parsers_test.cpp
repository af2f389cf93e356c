/*
 * Checks how command-line text becomes a network, a miner's 32-byte hash and a log level, and
 * which exact error text the user sees when it does not. The first two parsers return a value or
 * an error and are driven by tables of input and expected result. Logging set-up never fails: it
 * falls back to a default and writes a notice to the stream it is given, and its effect is read
 * back from the global log filter.
 */
#include "main/option_parsers.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include <talyx/runtime/log.hpp>
#include <talyx/wallet/address.hpp>

namespace talyx::cli {
namespace {

using primitives::NetworkKind;

TEST(ParseNetwork, NamesInAnyCase) {
    struct Case {
        std::string text;
        std::optional<NetworkKind> network;
    };
    // Short and long names are accepted in any case, but spaces are not trimmed, so " main" fails.
    const Case cases[] = {
        {"DEVNET", NetworkKind::devnet},
        {"dev", NetworkKind::devnet},
        {"Test", NetworkKind::testnet},
        {"testnet", NetworkKind::testnet},
        {"main", NetworkKind::mainnet},
        {"MAINNET", NetworkKind::mainnet},
        {"foo", std::nullopt},
        {" main", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto result = parse_network(c.text);
        if (c.network) {
            EXPECT_EQ(result.value(), *c.network) << c.text;
        } else {
            // The message repeats the text just as typed, even when it is empty.
            EXPECT_EQ(result.error().message(),
                      "Invalid network: " + c.text + "  (valid: mainnet, testnet, devnet)");
        }
    }
}

TEST(ParseMinerAddress, HexOrAddressText) {
    // Mixed case on purpose: 32 'a' digits give 16 bytes of 0xaa and 32 'B' digits give 16 of
    // 0xbb.
    const std::string hex64 = std::string(32, 'a') + std::string(32, 'B');
    std::array<std::uint8_t, 32> expected;
    std::fill(expected.begin(), expected.begin() + 16, 0xaa);
    std::fill(expected.begin() + 16, expected.end(), 0xbb);
    EXPECT_EQ(parse_miner_address(hex64).value(), expected);
    const std::string address = wallet::address::format_address(primitives::Hash256{expected});
    EXPECT_EQ(parse_miner_address(address).value(), expected);

    // One character changed, in the hash or in the checksum.
    auto mistyped = [&](std::size_t position) {
        std::string text = address;
        text[position] = text[position] == '0' ? '1' : '0';
        return text;
    };
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string too_short =
        "Miner address must be 32 bytes (64 hex characters) or an tlz... address";
    const std::string checksum = "address checksum mismatch \u2014 possible typo";
    // An address has 75 characters: the prefix, 64 hash digits and 8 checksum digits. Position 3
    // is thus the first hash digit and 74 the last checksum digit. In plain hex an odd length is
    // reported before a bad character.
    const Case cases[] = {
        {mistyped(74), checksum},
        {mistyped(3), checksum},
        {"tlz" + hex64 + "zzzzzzzz", "invalid address format"},
        {"tlz" + hex64 + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "invalid address format"},
        // Only the lower-case prefix makes an address; the rest is plain hex of odd length.
        {"TLZ" + address.substr(3), "Odd number of digits"},
        {std::string(62, '1'), too_short},
        {std::string(63, '1'), "Odd number of digits"},
        // The 67-character form is taken as plain hex, and its length is odd.
        {"tlz" + hex64, "Odd number of digits"},
        {"zz" + std::string(62, '0'), "Invalid character 'z' at position 0"},
        {"0x" + std::string(62, '0'), "Invalid character 'x' at position 1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_miner_address(c.text).error().message(), c.error) << c.text;
    }
}

TEST(InitLogging, UnknownLevelFallsBackToInfo) {
    std::ostringstream err;
    init_logging("verbose", err);
    EXPECT_EQ(err.str(), "Invalid log level 'verbose', using 'info'\n");
    EXPECT_EQ(runtime::log::current_filter().default_threshold(), runtime::log::Level::info);

    std::ostringstream quiet;
    init_logging("WARN", quiet);
    EXPECT_TRUE(quiet.str().empty());
    EXPECT_EQ(runtime::log::current_filter().default_threshold(), runtime::log::Level::warn);
    // Log output is shared by the whole process, so it is dropped here for the tests that follow.
    runtime::log::discard_output();
}

}  // namespace
}  // namespace talyx::cli
