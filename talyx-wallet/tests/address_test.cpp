/*
 * Checks address formatting and parsing against stored vectors and against texts built by hand.
 * The vectors give a hash with its full and short address, and the first of them also serves as
 * the good address that other tests damage. Failures are compared through outcome, so the kind of
 * error is tested and not just the refusal.
 */
#include <algorithm>
#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include <talyx/runtime/debug.hpp>
#include <talyx/testing/vectors.hpp>
#include <talyx/wallet/address.hpp>

#include "outcome.hpp"

namespace talyx::wallet {
namespace {

using primitives::Hash256;

Hash256 hash_of(const nlohmann::json& value) {
    return Hash256::from_slice(testing::hex_bytes(value)).value();
}

std::string upper(std::string text) {
    // std::toupper is undefined for negative values, so each character is taken as unsigned char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// An address whose checksum is known to be right: the first vector.
std::string valid_address() {
    // Static, so the vector file is read once however many tests ask for the address.
    static const nlohmann::json cases = testing::load_vectors("wallet_chain.json")["cases"];
    return cases[0]["address"].get<std::string>();
}

TEST(Address, FormatsAndParsesTheVectors) {
    for (const auto& test : testing::load_vectors("wallet_chain.json")["cases"]) {
        const Hash256 account = hash_of(test["public_key_sha256"]);
        const auto full = test["address"].get<std::string>();
        const auto short_form = test["address_short"].get<std::string>();
        EXPECT_EQ(address::format_address(account), full);
        EXPECT_EQ(address::parse_address(full), account);
        EXPECT_EQ(address::parse_address(short_form), account);
        // Only the digits are raised: hex is accepted in either case, but the prefix is not.
        EXPECT_EQ(address::parse_address("tlz" + upper(full.substr(3))), account);
    }
}

TEST(Address, AllZeroHashRoundTrips) {
    const Hash256 zero{};
    const std::string text = address::format_address(zero);
    // 3 characters of prefix, 64 of hash and 8 of checksum, so the checksum starts at offset 67.
    ASSERT_EQ(text.size(), 75u);
    EXPECT_EQ(text.substr(0, 67), "tlz" + std::string(64, '0'));
    EXPECT_EQ(text.substr(67), runtime::to_hex(address::checksum(zero)));
    EXPECT_EQ(address::parse_address(text), zero);
}

TEST(Address, ShortFormSkipsTheChecksum) {
    // 64 digits that are not any vector's hash: nothing to check them against.
    const std::string text = "tlz" + std::string(63, 'a') + "B";
    const auto account = address::parse_address(text);
    ASSERT_TRUE(account.has_value());
    // The hash is printed in lower case, so the B comes back as b: the bytes survive the round
    // trip, the case of the text does not.
    EXPECT_EQ(account->to_hex(), std::string(63, 'a') + "b");
}

TEST(Address, EveryChangedDigitFailsTheChecksum) {
    const std::string original = valid_address();
    // Starts after the prefix, where damage would give InvalidAddress instead, and runs through
    // the hash digits and the checksum digits alike.
    for (std::size_t position = 3; position < original.size(); ++position) {
        std::string changed = original;
        // The replacement is a hex digit and differs from the original, so the text keeps its
        // length and still decodes, and only the checksum can refuse it.
        changed[position] = original[position] == '0' ? '1' : '0';
        EXPECT_EQ(outcome(address::parse_address(changed)), "InvalidChecksum")
            << "digit " << position;
    }
}

struct AddressRefusal {
    std::string name;
    std::string text;
    WalletError error;
};

TEST(Address, RefusesMalformedTexts) {
    const std::string full = valid_address();
    const std::string short_form = full.substr(0, 67);
    const WalletError invalid = wallet_error::InvalidAddress{};
    // Takes the text by value, so the addresses shared by the other rows stay intact.
    const auto with = [](std::string text, std::size_t position, char c) {
        text[position] = c;
        return text;
    };
    // The lengths 66, 68, 74 and 76 lie on either side of the two accepted ones, 67 and 75. A
    // non-hex character in the full form expects InvalidAddress even within the checksum, because
    // decoding fails before any comparison.
    const std::vector<AddressRefusal> refusals = {
        {"empty", "", invalid},
        {"prefix alone", "tlz", invalid},
        {"upper-case prefix", "TLZ" + full.substr(3), invalid},
        {"other prefix", "tlx" + full.substr(3), invalid},
        {"66 characters", short_form.substr(0, 66), invalid},
        {"68 characters", short_form + "0", invalid},
        {"74 characters", full.substr(0, 74), invalid},
        {"76 characters", full + "0", invalid},
        {"non-hex in short form", with(short_form, 10, 'g'), invalid},
        {"non-hex in hash", with(full, 3, 'x'), invalid},
        {"non-hex in checksum", with(full, 74, 'z'), invalid},
        {"space in hash", with(full, 40, ' '), invalid},
    };
    for (const auto& refusal : refusals) {
        EXPECT_EQ(outcome(address::parse_address(refusal.text)), outcome(refusal.error))
            << refusal.name;
    }
}

}  // namespace
}  // namespace talyx::wallet
