#include "console/terminal_modes.hpp"

#include <cerrno>
#include <unistd.h>

namespace talyx::cli {

namespace {

bool set_modes(const termios& modes) {
    // A stop while waiting to change them ends in EINTR once the process goes on.
    int result = 0;
    do {
        result = ::tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

termios without_echo(const termios& modes) {
    termios quiet = modes;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    return quiet;
}

// A terminal without job control (not the controlling one) has no background.
bool in_foreground() {
    const pid_t group = ::tcgetpgrp(STDIN_FILENO);
    return group < 0 || group == ::getpgrp();
}

}  // namespace

TerminalModes::TerminalModes(bool active, bool hide) {
    if (active && hide && ::tcgetattr(STDIN_FILENO, &found_) == 0) {
        hide_ = set_modes(without_echo(found_));
    }
}

TerminalModes::~TerminalModes() {
    restore();
}

void TerminalModes::restore() const {
    if (hide_ && in_foreground()) {
        set_modes(found_);
    }
}

void TerminalModes::hide_again() const {
    if (hide_) {
        set_modes(without_echo(found_));
    }
}

}  // namespace talyx::cli
