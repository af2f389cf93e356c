#pragma once

// The signals a prompt acts on while it waits for a line at a terminal.

#include <csignal>
#include <iterator>
#include <optional>

namespace talyx::cli {

// Catches Ctrl+C, termination, hang-up, Ctrl+\, Ctrl+Z and continuation for its lifetime, except
// those the process was started to ignore. The signal may land on any thread, so the handler only
// writes its number to a pipe, which the waiting read watches beside the terminal.
class PromptSignals {
  public:
    explicit PromptSignals(bool active);
    ~PromptSignals();
    PromptSignals(const PromptSignals&) = delete;
    PromptSignals& operator=(const PromptSignals&) = delete;

    bool active() const { return active_; }

    // Waits until standard input can be read (nothing) or a signal came (its number).
    std::optional<int> wait_for_input() const;

    // Stops the process as Ctrl+Z would have; returns once it is continued.
    void stop_process() const;

    // Ends the process by the signal, as if it had not been caught, and without a core dump:
    // the memory holds keys and passwords.
    [[noreturn]] static void end_process(int signal);

  private:
    static constexpr int kWatched[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};

    static void catch_signal(int signal);

    int pipe_[2] = {-1, -1};
    bool active_ = false;
    // Indexed like kWatched; set for the signals caught.
    struct sigaction saved_[std::size(kWatched)]{};
    bool caught_[std::size(kWatched)]{};
};

}  // namespace talyx::cli
