/*
 * Checks the node's command line parser, which gives either the filled-in arguments or an early
 * exit with a status and the text to print. Help and version exit with status 0 and write to out;
 * usage errors exit with status 2 and write to err. Option texts come through as typed, so
 * checking a network name or log level is left to whoever reads the arguments.
 */
#include "main/args.hpp"

#include <gtest/gtest.h>

namespace talyx::cli {
namespace {

std::variant<Args, EarlyExit> parse(std::vector<std::string> arguments) {
    return parse_args(arguments);
}

TEST(CommandLine, DefaultsWithoutArguments) {
    auto result = parse({});
    ASSERT_TRUE(std::holds_alternative<Args>(result));
    const Args& args = std::get<Args>(result);
    EXPECT_EQ(args.network, "mainnet");
    EXPECT_EQ(args.data_dir, "./data");
    EXPECT_EQ(args.rpc_bind, "127.0.0.1:8332");
    EXPECT_EQ(args.p2p_bind, "0.0.0.0:9000");
    EXPECT_EQ(args.seeds, std::nullopt);
    EXPECT_TRUE(args.peers.empty());
    EXPECT_FALSE(args.mine);
    EXPECT_EQ(args.miner_address, std::nullopt);
    EXPECT_EQ(args.log_level, "info");
    EXPECT_EQ(args.mempool_max_size, 300'000'000u);
    EXPECT_EQ(args.mempool_max_count, 50'000u);
    EXPECT_EQ(args.min_fee_rate, 1u);
    EXPECT_EQ(args.mining_interval, 30u);
    EXPECT_EQ(args.rpc_auth_token, std::nullopt);
}

TEST(CommandLine, ValuesAreKeptAsTyped) {
    // "a,b" stays one peer, since the list grows by repeating the option and not by splitting at
    // commas. An empty miner address is kept as a present but empty value, distinct from an absent
    // one. A leading plus sign is accepted on a number.
    auto result = parse({"--network", "DEVNET", "--peer", "a,b", "--peer", "c", "--mine",
                         "--miner-address", "", "--mempool-max-size", "+5", "--seeds", "s.json",
                         "--rpc-auth-token", "secret", "--log-level", "WARN"});
    ASSERT_TRUE(std::holds_alternative<Args>(result));
    const Args& args = std::get<Args>(result);
    EXPECT_EQ(args.network, "DEVNET");
    EXPECT_EQ(args.peers, (std::vector<std::string>{"a,b", "c"}));
    EXPECT_TRUE(args.mine);
    EXPECT_EQ(args.miner_address, "");
    EXPECT_EQ(args.mempool_max_size, 5u);
    EXPECT_EQ(args.seeds, "s.json");
    EXPECT_EQ(args.rpc_auth_token, "secret");
    EXPECT_EQ(args.log_level, "WARN");

    // The largest value 64 unsigned bits can hold, 2^64 - 1; one more is among the usage errors
    // below.
    auto largest = parse({"--min-fee-rate", "18446744073709551615"});
    EXPECT_EQ(std::get<Args>(largest).min_fee_rate, 18446744073709551615u);
}

TEST(CommandLine, UsageErrorsEndWithStatusTwo) {
    // Numbers must be plain decimal: no minus sign, fraction, hex prefix, second sign, leading
    // space or digit separator. A flag such as --mine takes no value, a single-value option may
    // not be repeated, and an option that needs a value may not end the line.
    const std::vector<std::vector<std::string>> cases = {
        {"--mempool-max-size", "-1"},
        {"--mining-interval", "1.5"},
        {"--min-fee-rate", "abc"},
        {"--min-fee-rate", "0x10"},
        {"--min-fee-rate", "++1"},
        {"--min-fee-rate", " 1"},
        {"--min-fee-rate", "1_000"},
        {"--min-fee-rate", "18446744073709551616"},
        {"--mine", "true"},
        {"--mine=true"},
        {"--network", "a", "--network", "b"},
        {"--unknown"},
        {"--data-dir"},
        {"positional"},
    };
    for (const auto& arguments : cases) {
        auto result = parse(arguments);
        // Stops here if the parse succeeded, because std::get below would throw on the wrong
        // alternative.
        ASSERT_TRUE(std::holds_alternative<EarlyExit>(result)) << arguments[0];
        const auto& exit = std::get<EarlyExit>(result);
        EXPECT_EQ(exit.status, 2) << arguments[0];
        EXPECT_TRUE(exit.out.empty());
        EXPECT_NE(exit.err.find("--help"), std::string::npos) << exit.err;
    }
}

TEST(CommandLine, NumericErrorNamesTheOptionAndValue) {
    auto exit = std::get<EarlyExit>(parse({"--mining-interval", "1.5"}));
    EXPECT_NE(exit.err.find("--mining-interval"), std::string::npos) << exit.err;
    EXPECT_NE(exit.err.find("1.5"), std::string::npos) << exit.err;
}

TEST(CommandLine, TheTokenNeverAppearsInUsageErrors) {
    // Repeating the option forces a usage error while the token is at hand; the message must not
    // echo the value, as it does for the numeric option above.
    auto exit =
        std::get<EarlyExit>(parse({"--rpc-auth-token", "hunter2", "--rpc-auth-token", "hunter2"}));
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.err.find("hunter2"), std::string::npos) << exit.err;
}

TEST(CommandLine, HelpAndVersion) {
    auto help = std::get<EarlyExit>(parse({"--help"}));
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Talyx Network blockchain node"), std::string::npos);
    EXPECT_NE(help.out.find("--mempool-max-size"), std::string::npos);
    // The default pool size has to be printed in plain digits.
    EXPECT_NE(help.out.find("300000000"), std::string::npos);

    auto version = std::get<EarlyExit>(parse({"--version"}));
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "talyx-node 0.1.0\n");
}

}  // namespace
}  // namespace talyx::cli
