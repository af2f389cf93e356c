#pragma once

// The modes of the terminal on standard input: found when a prompt starts, given back whenever
// the prompt lets go of the terminal.

#include <termios.h>

namespace talyx::cli {

class TerminalModes {
  public:
    // Hides the typing when both are set; otherwise the modes are left alone throughout.
    TerminalModes(bool active, bool hide);
    ~TerminalModes();
    TerminalModes(const TerminalModes&) = delete;
    TerminalModes& operator=(const TerminalModes&) = delete;

    // Whether typing is hidden, so that the operator's Enter was not echoed either.
    bool hidden() const { return hide_; }

    // The found modes, while the process is in the terminal's foreground: in the background the
    // modes belong to whoever is in it.
    void restore() const;

    // The found modes without echo, again (after a stop, the shell brings its own back). In the
    // background this stops the process (SIGTTOU) until it is brought back to the foreground.
    void hide_again() const;

  private:
    termios found_{};
    bool hide_ = false;
};

}  // namespace talyx::cli
