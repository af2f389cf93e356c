#include "console/console.hpp"

#include <cerrno>
#include <csignal>
#include <iostream>
#include <unistd.h>

#include <talyx/primitives/record/utf8.hpp>

#include "console/prompt_signals.hpp"
#include "console/terminal_modes.hpp"
#include "console/white_space.hpp"

namespace talyx::cli {

namespace {

static_assert(kMaxLineBytes == 4094, "console_error::TooLong names the limit");

// One line's bytes up to the limit; past it the rest of the line is read and dropped, so that
// nothing of it is left for the next reader (at a terminal: the shell).
class LineBytes {
  public:
    void add(char c) {
        if (length_ < kMaxLineBytes) {
            buffer_.data()[length_] = static_cast<std::uint8_t>(c);
        }
        ++length_;
    }

    std::expected<runtime::SecureBuffer, ConsoleError> take() const {
        if (length_ > kMaxLineBytes) {
            return std::unexpected(console_error::TooLong{});
        }
        const auto bytes = buffer_.span().first(length_);
        if (primitives::record::find_invalid_utf8(bytes)) {
            return std::unexpected(console_error::ReadFailed{});
        }
        return runtime::SecureBuffer(trim_white_space(bytes));
    }

  private:
    runtime::SecureBuffer buffer_{kMaxLineBytes};
    std::size_t length_ = 0;
};

// Acts on a signal caught at the prompt; gives the error that ends the wait, if any.
std::optional<ConsoleError> handle_signal(int signal, const PromptSignals& signals,
                                          const TerminalModes& modes) {
    switch (signal) {
        case SIGTSTP:
            modes.restore();
            signals.stop_process();
            modes.hide_again();
            return std::nullopt;
        case SIGCONT:
            // After a stop of any kind the shell may have brought echo back.
            modes.hide_again();
            return std::nullopt;
        case SIGHUP:
        case SIGQUIT:
            modes.restore();
            PromptSignals::end_process(signal);
        default:
            return console_error::Interrupted{};
    }
}

// One line of the terminal, byte by byte from its descriptor so that nothing is buffered past
// the line and the wait can be interrupted.
std::expected<void, ConsoleError> read_terminal_line(const PromptSignals& signals,
                                                     const TerminalModes& modes, LineBytes& line) {
    while (true) {
        if (const auto signal = signals.wait_for_input()) {
            if (auto error = handle_signal(*signal, signals, modes)) {
                return std::unexpected(std::move(*error));
            }
            continue;
        }
        char c = 0;
        const ssize_t count = ::read(STDIN_FILENO, &c, 1);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (count < 0) {
            return std::unexpected(console_error::ReadFailed{});
        }
        if (count == 0 || c == '\n') {
            return {};
        }
        line.add(c);
    }
}

std::expected<void, ConsoleError> read_stream_line(std::istream& in, LineBytes& line) {
    for (int c = in.get(); c != std::char_traits<char>::eof() && c != '\n'; c = in.get()) {
        line.add(static_cast<char>(c));
    }
    if (in.bad()) {
        return std::unexpected(console_error::ReadFailed{});
    }
    return {};
}

std::expected<runtime::SecureBuffer, ConsoleError> read_line(Console& console,
                                                             const PromptSignals& signals,
                                                             const TerminalModes& modes) {
    LineBytes line;
    auto read = signals.active() ? read_terminal_line(signals, modes, line)
                                 : read_stream_line(console.in, line);
    if (!read) {
        return std::unexpected(std::move(read).error());
    }
    return line.take();
}

}  // namespace

Console Console::standard(std::ostream& out) {
    return Console{std::cin, out, isatty(STDIN_FILENO) == 1};
}

std::expected<runtime::SecureBuffer, ConsoleError> read_trimmed_line(Console& console) {
    PromptSignals signals(console.terminal);
    const TerminalModes modes(console.terminal, false);
    return read_line(console, signals, modes);
}

std::expected<runtime::SecureBuffer, ConsoleError> prompt(Console& console, std::string_view text) {
    // Watching first, so that echo always comes back; both before the prompt shows, so that
    // nothing the operator types after it is echoed or kills the process.
    PromptSignals signals(console.terminal);
    const TerminalModes modes(console.terminal, true);
    console.out << text << std::flush;
    if (!console.out) {
        return std::unexpected(console_error::WriteFailed{});
    }
    auto line = read_line(console, signals, modes);
    if (modes.hidden()) {
        // The operator's Enter was not echoed either.
        console.out << "\n" << std::flush;
    }
    return line;
}

std::string password_too_long() {
    return "password is longer than " + std::to_string(kMaxLineBytes) + " bytes";
}

std::string password_refusal(const ConsoleError& error) {
    return error.is<console_error::TooLong>() ? password_too_long() : "cannot read password";
}

}  // namespace talyx::cli
