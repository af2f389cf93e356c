// talyx-keygen: creates an account's key pair and writes it, encrypted under the operator's
// password, as a key document.

#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "keygen/keygen.hpp"

int main(int argc, char** argv) {
    using namespace talyx::cli;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    auto parsed = keygen::parse_keygen_args(arguments);
    if (const auto* early = std::get_if<EarlyExit>(&parsed)) {
        return finish_early(*early);
    }
    // The banner alone goes to standard output; prompts and errors to standard error.
    auto console = Console::standard(std::cerr);
    return keygen::run_keygen(std::get<keygen::KeygenArgs>(parsed), console, std::cout, std::cerr);
}
