#pragma once

// The command line of a talyx-node process started by a test.

#include <string>
#include <vector>

extern char** environ;

namespace talyx::cli::testing {

// Puts the binary's path before `arguments` and returns exec's argument vector: pointers into
// `arguments`, which must outlive it.
inline std::vector<char*> node_argv(std::vector<std::string>& arguments) {
    arguments.insert(arguments.begin(), TALYX_NODE_BINARY);
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    return argv;
}

}  // namespace talyx::cli::testing
