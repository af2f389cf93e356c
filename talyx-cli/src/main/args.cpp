/*
 * Turns the node's command line into an Args, or into an early exit for help, the version or a
 * usage error. Text options are first collected in local strings and the numeric ones as unparsed
 * text; they move into Args only after the whole line has been accepted. The peers and the mining
 * flag are the exception and are written to Args by the parser directly. Numbers are converted
 * last, so a bad number is reported only when the rest of the line is well formed.
 */
#include "main/args.hpp"

#include <CLI/CLI.hpp>
#include <charconv>

namespace talyx::cli {

namespace {

constexpr const char* kAbout = "Talyx Network blockchain node";
constexpr const char* kVersion = "0.1.0";

// An unsigned decimal that fits 64 bits, with at most one leading "+"; nothing else.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    // from_chars takes no plus sign, so one is removed here: "+5" gives 5, while "++5" and "+-5"
    // are refused below.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // from_chars stops at the first character it cannot use, so "12ab" would pass as 12 without
    // the check of the end. 18446744073709551616, one more than 64 bits hold, comes back as an
    // error.
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// One row per numeric option: how it is shown in the help and, as a member pointer, which field of
// Args takes its value. A new numeric option needs only a field and a row.
struct NumericOption {
    const char* name;
    const char* value_name;
    const char* help;
    const char* default_text;
    std::uint64_t Args::* field;
};

// The default texts are parsed like typed values and overwrite the fields' initialisers in Args. A
// default changed in Args alone would therefore have no effect on the command line; both places
// must agree.
constexpr NumericOption kNumericOptions[] = {
    {"--mempool-max-size", "MEMPOOL_MAX_SIZE", "Mempool max size in bytes", "300000000",
     &Args::mempool_max_size},
    {"--mempool-max-count", "MEMPOOL_MAX_COUNT", "Mempool max transaction count", "50000",
     &Args::mempool_max_count},
    {"--min-fee-rate", "MIN_FEE_RATE", "Minimum fee rate (satoshis per byte)", "1",
     &Args::min_fee_rate},
    {"--mining-interval", "MINING_INTERVAL", "Mining interval in seconds (for testing)", "30",
     &Args::mining_interval},
};

// The token must never reach a log or a usage message.
std::string without_secret(std::string text, const std::optional<std::string>& secret) {
    if (secret && !secret->empty()) {
        for (auto at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at)) {
            text.replace(at, secret->size(), "<redacted>");
        }
    }
    return text;
}

}  // namespace

std::variant<Args, EarlyExit> parse_args(std::span<const std::string> arguments) {
    Args args;
    std::string network, data_dir, rpc_bind, p2p_bind, log_level, seeds, miner_address, token;
    // Kept as text so that parse_unsigned alone decides what counts as a number; indexed like
    // kNumericOptions.
    std::string numeric_texts[std::size(kNumericOptions)];

    CLI::App app(kAbout, "talyx-node");
    app.set_version_flag("-V,--version", std::string("talyx-node ") + kVersion);
    // Applies to the options added after it: one given twice is an error unless it sets a policy
    // of its own, as --peer does.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    auto text_option = [&](const char* name, std::string& target, const char* value_name,
                           const char* help) {
        return app.add_option(name, target, help)->type_name(value_name)->expected(1);
    };
    // default_val also stores the default in the local string, which is why the strings can be
    // moved into Args below whether or not their options were given.
    text_option("--network", network, "NETWORK", "Network to connect to (mainnet, testnet, devnet)")
        ->default_val(args.network);
    text_option("--data-dir", data_dir, "DATA_DIR", "Data directory path")
        ->default_val(args.data_dir);
    text_option("--rpc-bind", rpc_bind, "RPC_BIND", "RPC bind address")->default_val(args.rpc_bind);
    text_option("--p2p-bind", p2p_bind, "P2P_BIND", "P2P bind address")->default_val(args.p2p_bind);
    auto* seeds_option = text_option("--seeds", seeds, "SEEDS", "Seed nodes file (JSON format)");
    // Each --peer takes exactly one value and leaves what follows alone, and the values are not
    // split at a delimiter. TakeAll lifts the Throw policy set above, so "--peer a --peer b" gives
    // two peers in the order typed.
    app.add_option("--peer", args.peers,
                   "Connect directly to a peer (can be specified multiple times). Example: --peer "
                   "1.2.3.4:9000 --peer 5.6.7.8:9000")
        ->type_name("ADDR")
        ->expected(1)
        ->allow_extra_args(false)
        ->delimiter('\0')
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("--mine", args.mine, "Enable mining");
    auto* miner_option = text_option("--miner-address", miner_address, "MINER_ADDRESS",
                                     "Miner address for coinbase rewards (hex format)");
    text_option("--log-level", log_level, "LOG_LEVEL",
                "Log level (error, warn, info, debug, trace)")
        ->default_val(args.log_level);
    for (std::size_t i = 0; i < std::size(kNumericOptions); ++i) {
        const auto& numeric = kNumericOptions[i];
        text_option(numeric.name, numeric_texts[i], numeric.value_name, numeric.help)
            ->default_val(numeric.default_text);
    }
    auto* token_option = text_option("--rpc-auth-token", token, "RPC_AUTH_TOKEN",
                                     "Bearer token for RPC auth; omit only on devnet/localhost");

    if (auto refused = flag_value_error(arguments, "--mine")) {
        return *refused;
    }
    // CLI11 consumes the vector from its back: "--network devnet" must be handed over as "devnet",
    // "--network".
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // CLI11 derives its help and version signals from ParseError, so both are caught ahead of
        // it; otherwise asking for help would end as a usage error.
        return EarlyExit{0, app.help(), ""};
    } catch (const CLI::CallForVersion&) {
        return EarlyExit{0, app.version() + "\n", ""};
    } catch (const CLI::ParseError& error) {
        std::optional<std::string> secret;
        if (token_option->count() > 0) {
            secret = token;
        }
        return usage_error(without_secret(error.what(), secret));
    }

    for (std::size_t i = 0; i < std::size(kNumericOptions); ++i) {
        auto value = parse_unsigned(numeric_texts[i]);
        if (!value) {
            // For "--mining-interval ten" the message reads: invalid value 'ten' for
            // '--mining-interval <MINING_INTERVAL>': expected an unsigned decimal integer.
            return usage_error(std::string("invalid value '") + numeric_texts[i] + "' for '" +
                               kNumericOptions[i].name + " <" + kNumericOptions[i].value_name +
                               ">': expected an unsigned decimal integer");
        }
        args.*(kNumericOptions[i].field) = *value;
    }
    args.network = std::move(network);
    args.data_dir = std::move(data_dir);
    args.rpc_bind = std::move(rpc_bind);
    args.p2p_bind = std::move(p2p_bind);
    args.log_level = std::move(log_level);
    // The options without a default are copied only when given, so that an absent one stays an
    // empty optional and not an empty string.
    if (seeds_option->count() > 0) {
        args.seeds = std::move(seeds);
    }
    if (miner_option->count() > 0) {
        args.miner_address = std::move(miner_address);
    }
    if (token_option->count() > 0) {
        args.rpc_auth_token = std::move(token);
    }
    return args;
}

}  // namespace talyx::cli
