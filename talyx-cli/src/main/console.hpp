#pragma once

// The operator's console as the start-up talks to it: injectable so that tests can drive the
// dialogue through string streams.

#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

#include <talyx/runtime/secure_buffer.hpp>

namespace talyx::cli {

struct Console {
    std::istream& in;
    std::ostream& out;
    // Switch the terminal's echo off while a password is typed (only for a real terminal).
    bool hide_typing = false;

    // The process's standard streams.
    static Console standard();
};

// Writes the prompt, flushes, reads one line (without echo when hide_typing) and returns it
// trimmed of white space at both ends; end of input gives the empty text. The line only ever
// lives in wiped memory.
std::expected<runtime::SecureBuffer, std::string> prompt(Console& console, std::string_view text);

// Reads one line into wiped memory, trimmed; end of input gives the empty text.
std::expected<runtime::SecureBuffer, std::string> read_trimmed_line(Console& console);

}  // namespace talyx::cli
