#pragma once

// The command line of a program (talyx-node unless told otherwise) started by a test.

#include <string>
#include <vector>

extern char** environ;

namespace talyx::cli::testing {

// Puts the program's path before `arguments` and returns exec's argument vector: pointers into
// `arguments`, which must outlive it.
inline std::vector<char*> program_argv(const std::string& program,
                                       std::vector<std::string>& arguments) {
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    return argv;
}

inline std::vector<char*> node_argv(std::vector<std::string>& arguments) {
    return program_argv(TALYX_NODE_BINARY, arguments);
}

}  // namespace talyx::cli::testing
