/*
 * Turns the key generator's arguments into its settings, or into an early exit that carries the
 * help text or a usage error.
 */
#include "keygen/keygen_args.hpp"

#include <CLI/CLI.hpp>
#include <vector>

namespace talyx::cli::keygen {

std::variant<KeygenArgs, EarlyExit> parse_keygen_args(std::span<const std::string> arguments) {
    KeygenArgs args;
    CLI::App app("Generate an Talyx Network ML-DSA-87 wallet keypair (encrypted)", "talyx-keygen");
    // A second --out is an error instead of silently replacing the first.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    app.add_option("--out", args.out, "Output file for encrypted keystore (JSON)")
        ->type_name("OUT")
        ->expected(1)
        ->default_val(args.out);
    app.add_flag("--force", args.force, "Overwrite output file if it already exists");

    // Runs on the raw arguments before the parse, so its refusal comes ahead of --help too.
    if (auto refused = flag_value_error(arguments, "--force")) {
        return *refused;
    }
    // CLI11 takes a vector of arguments from its back, so the first one typed must come last.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return EarlyExit{0, app.help(), ""};
    } catch (const CLI::ParseError& error) {
        return usage_error(error.what());
    }
    return args;
}

}  // namespace talyx::cli::keygen
