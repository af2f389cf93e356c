#pragma once

#include <string>

#include <talyx/runtime/debug.hpp>

namespace talyx::cli {

// Why the start-up ended, in the form the process reports as "Error: {}".
struct StartupError {
    std::string debug_form;

    template <typename Error>
    static StartupError of(const Error& error) {
        return StartupError{runtime::debug::to_string(error)};
    }
    // An error known only by its text is shown quoted.
    static StartupError text(const std::string& message) {
        return StartupError{runtime::debug::to_string(message)};
    }
};

}  // namespace talyx::cli
