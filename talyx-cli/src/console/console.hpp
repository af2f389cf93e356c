#pragma once

// The operator's console as the programs talk to it: injectable so that tests can drive a
// dialogue through string streams.

#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

#include <talyx/runtime/secure_buffer.hpp>

#include "console/console_error.hpp"

namespace talyx::cli {

// The longest line taken, in bytes: a longer one is refused whole, never cut. A terminal's line
// holds 4095 bytes and silently drops the rest, so a line it cut is one byte too long here.
inline constexpr std::size_t kMaxLineBytes = 4094;

struct Console {
    std::istream& in;
    std::ostream& out;
    // Standard input is a terminal: lines are read from it directly, so that Ctrl+C can end the
    // wait, and password typing is not echoed.
    bool terminal = false;

    // The process's standard input with the given output stream: the node prompts on standard
    // output, the key generator on standard error.
    static Console standard(std::ostream& out);
};

// Writes the prompt, flushes, reads one line (without echo on a terminal) and returns it trimmed
// of Unicode white space at both ends; end of input gives the empty text, a line that is not
// UTF-8 is a read failure, one longer than kMaxLineBytes is refused. The line only ever lives in
// wiped memory. At a terminal, Ctrl+Z gives the terminal back as it was found before the process
// stops, and typing is hidden again once it goes on; a hang-up or Ctrl+\ gives it back and then
// ends the process by that signal.
std::expected<runtime::SecureBuffer, ConsoleError> prompt(Console& console, std::string_view text);

// The tools' words for a password that `prompt` did not give.
std::string password_refusal(const ConsoleError& error);

// The tools' words for a password longer than any prompt takes.
std::string password_too_long();

// Reads one line into wiped memory, trimmed as by `prompt`; end of input gives the empty text.
std::expected<runtime::SecureBuffer, ConsoleError> read_trimmed_line(Console& console);

}  // namespace talyx::cli
