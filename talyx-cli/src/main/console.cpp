/*
 * Asks for a line at the console and returns it trimmed, in a SecureBuffer. The prompt text is
 * written first, echo is then turned off if typing is to be hidden, and the line is read up to its
 * break.
 */
#include "main/console.hpp"

#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace talyx::cli {

namespace {

constexpr std::size_t kLineLimit = 4096;

bool is_blank(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Turns terminal echo off for its lifetime.
class EchoOff {
  public:
    explicit EchoOff(bool active) {
        if (active && tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // Set only when the change took effect, so the destructor puts back modes that were
            // really found and replaced.
            active_ = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
        }
    }
    ~EchoOff() {
        if (active_) {
            tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    bool active() const { return active_; }

  private:
    termios saved_{};
    bool active_ = false;
};

}  // namespace

Console Console::standard() {
    return Console{std::cin, std::cout, isatty(STDIN_FILENO) == 1};
}

std::expected<runtime::SecureBuffer, std::string> read_trimmed_line(Console& console) {
    runtime::SecureBuffer line(kLineLimit);
    std::size_t length = 0;
    // Reads on to the line break even when the buffer is full, so that the rest of a long line
    // does not become the answer to the next prompt.
    for (int c = console.in.get(); c != std::char_traits<char>::eof() && c != '\n';
         c = console.in.get()) {
        // A longer line is cut: nothing typed at a prompt needs more.
        if (length < kLineLimit) {
            line.data()[length++] = static_cast<std::uint8_t>(c);
        }
    }
    // Only a broken stream is an error. End of input gives whatever was read before it, which may
    // be an empty line.
    if (console.in.bad()) {
        return std::unexpected(std::string("failed to read from standard input"));
    }
    std::size_t start = 0;
    while (start < length && is_blank(line.data()[start])) {
        ++start;
    }
    while (length > start && is_blank(line.data()[length - 1])) {
        --length;
    }
    return runtime::SecureBuffer(line.span().subspan(start, length - start));
}

std::expected<runtime::SecureBuffer, std::string> prompt(Console& console, std::string_view text) {
    console.out << text << std::flush;
    if (!console.out) {
        return std::unexpected(std::string("failed to write to standard output"));
    }
    // Lasts until the function returns, so echo comes back after a failed read as well.
    EchoOff echo_off(console.hide_typing);
    auto line = read_trimmed_line(console);
    if (echo_off.active()) {
        // The operator's Enter was not echoed either.
        console.out << "\n" << std::flush;
    }
    return line;
}

}  // namespace talyx::cli
