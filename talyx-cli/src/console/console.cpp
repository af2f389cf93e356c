#include "console/console.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <talyx/primitives/record/utf8.hpp>

#include "console/white_space.hpp"

namespace talyx::cli {

namespace {

static_assert(kMaxLineBytes == 1024, "console_error::TooLong names the limit");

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

// The write end of the pipe that the interrupt handler signals through.
std::atomic<int> interrupt_pipe{-1};

extern "C" void note_interrupt(int) {
    const int saved = errno;
    const int fd = interrupt_pipe.load();
    const char byte = 0;
    if (fd >= 0) {
        // A full pipe has told the wait already.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

// Catches Ctrl+C and termination requests for its lifetime. The signal may land on any thread,
// so the handler only writes to a pipe, which the waiting read watches beside the terminal.
class InterruptWatch {
  public:
    explicit InterruptWatch(bool active) {
        if (!active || ::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
            return;
        }
        interrupt_pipe.store(pipe_[1]);
        struct sigaction action{};
        action.sa_handler = note_interrupt;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &saved_interrupt_);
        ::sigaction(SIGTERM, &action, &saved_terminate_);
        active_ = true;
    }
    ~InterruptWatch() {
        if (active_) {
            ::sigaction(SIGINT, &saved_interrupt_, nullptr);
            ::sigaction(SIGTERM, &saved_terminate_, nullptr);
            interrupt_pipe.store(-1);
            ::close(pipe_[0]);
            ::close(pipe_[1]);
        }
    }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool active() const { return active_; }

    // Waits until standard input can be read (true) or a signal came (false).
    bool wait_for_input() const {
        pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {pipe_[0], POLLIN, 0}};
        int ready = 0;
        do {
            ready = ::poll(watched, 2, -1);
        } while (ready < 0 && errno == EINTR);
        // A failed poll leaves it to the read to report.
        return ready < 0 || watched[1].revents == 0;
    }

  private:
    int pipe_[2] = {-1, -1};
    bool active_ = false;
    struct sigaction saved_interrupt_{};
    struct sigaction saved_terminate_{};
};

// Turns terminal echo off for its lifetime.
class EchoOff {
  public:
    explicit EchoOff(bool active) {
        if (active && tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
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

// One line of the terminal, byte by byte from its descriptor so that nothing is buffered past
// the line and the wait can be interrupted.
std::expected<void, ConsoleError> read_terminal_line(const InterruptWatch& watch, LineBytes& line) {
    while (true) {
        if (!watch.wait_for_input()) {
            return std::unexpected(console_error::Interrupted{});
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
                                                             const InterruptWatch& watch) {
    LineBytes line;
    auto read =
        watch.active() ? read_terminal_line(watch, line) : read_stream_line(console.in, line);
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
    InterruptWatch watch(console.terminal);
    return read_line(console, watch);
}

std::expected<runtime::SecureBuffer, ConsoleError> prompt(Console& console, std::string_view text) {
    // Watching first, so that echo always comes back; both before the prompt shows, so that
    // nothing the operator types after it is echoed or kills the process.
    InterruptWatch watch(console.terminal);
    EchoOff echo_off(console.terminal);
    console.out << text << std::flush;
    if (!console.out) {
        return std::unexpected(console_error::WriteFailed{});
    }
    auto line = read_line(console, watch);
    if (echo_off.active()) {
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
