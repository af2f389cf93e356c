/*
 * Turns the command-line words into either complete run arguments or an early exit with its status
 * and text. CLI11 stores the fee rate, network and password as plain strings first; they are
 * checked and converted only after the whole line has parsed. Success, help and errors all set one
 * outcome variable instead of returning, so that each reaches the wiping at the end.
 */
#include "bump_fee/bump_fee_args.hpp"

#include <CLI/CLI.hpp>
#include <charconv>
#include <vector>

#include "usage/network_option.hpp"

namespace talyx::cli::bump_fee {

namespace {

void wipe(std::string& text) {
    runtime::secure_wipe(text.data(), text.size());
}

// Decimal digits within 64 bits. The parser's own conversion is not used: it takes "-1" as the
// largest value, wraps past it, and reads a leading zero as octal.
std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
    std::uint64_t value = 0;
    // from_chars takes no sign or leading space for an unsigned type and reports overflow as an
    // error. Comparing the end rejects trailing text: "12x" fails, while "010" is ten.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::variant<BumpFeeArgs, EarlyExit> parse_bump_fee_args(std::span<const std::string> arguments) {
    BumpFeeArgs args;
    std::string password;
    std::string network = "mainnet";
    std::string fee_rate;
    CLI::App app("Replace a stuck transaction with a higher-fee version (RBF)", "talyx-bump-fee");
    // An option given twice is an error, rather than one value silently winning.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    app.add_option("--txid", args.txid,
                   "Transaction ID of the stuck transaction to replace (64 hex chars)")
        ->type_name("TXID")
        ->required();
    app.add_option("--fee-rate", fee_rate,
                   "New fee rate in sat/byte (must be higher than original)")
        ->type_name("FEE_RATE")
        ->required();
    app.add_option("--wallet", args.wallet,
                   "Path to wallet keystore file (JSON produced by talyx-keygen)")
        ->type_name("WALLET")
        ->default_val(args.wallet);
    // Kept so that the count can be asked after parsing.
    auto* password_option =
        app.add_option("--password", password,
                       "Wallet password (asked for without echo when not given)")
            ->type_name("PASSWORD");
    app.add_option("--rpc-url", args.rpc_url, "RPC URL of the node to query")
        ->type_name("RPC_URL")
        ->default_val(args.rpc_url);
    app.add_option("--network", network,
                   "Network the replacement is signed for: mainnet, testnet or devnet")
        ->type_name("NETWORK")
        ->default_val(network);

    // CLI11 expects a vector of arguments in reverse order, so "--txid", "ab" is passed as "ab",
    // "--txid". It also needs one it may change, which the const input is not.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    std::variant<BumpFeeArgs, EarlyExit> outcome = EarlyExit{};
    try {
        app.parse(reversed);
        const auto rate = unsigned_decimal(fee_rate);
        const auto kind = parse_network(network);
        if (!rate) {
            outcome = usage_error("--fee-rate: Value " + fee_rate +
                                  " is not an unsigned 64-bit decimal integer");
        } else if (!kind) {
            outcome = usage_error(kind.error().message());
        } else {
            args.fee_rate = *rate;
            args.network = *kind;
            // The count, not the text, decides: an explicitly empty password still counts as
            // given, while an omitted option leaves the field unset.
            if (password_option->count() > 0) {
                args.password.emplace(std::span(
                    reinterpret_cast<const std::uint8_t*>(password.data()), password.size()));
            }
            outcome = std::move(args);
        }
    } catch (const CLI::CallForHelp&) {
        outcome = EarlyExit{0, app.help(), ""};
    } catch (const CLI::ParseError& error) {
        outcome = usage_error(error.what());
    }
    // Placed after the handlers, so a failed parse comes through here too.
    wipe(password);
    for (auto& argument : reversed) {
        wipe(argument);
    }
    return outcome;
}

}  // namespace talyx::cli::bump_fee
