#include "console/prompt_signals.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace talyx::cli {

namespace {

// The write end of the pipe that the handler signals through.
std::atomic<int> signal_pipe{-1};

extern "C" void note_signal(int signal) {
    const int saved = errno;
    const int fd = signal_pipe.load();
    const auto byte = static_cast<unsigned char>(signal);
    if (fd >= 0) {
        // A full pipe holds enough news to wake the wait already.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

void unblock(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void set_default(int signal) {
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

}  // namespace

PromptSignals::PromptSignals(bool active) {
    if (!active || ::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    signal_pipe.store(pipe_[1]);
    for (std::size_t i = 0; i < std::size(kWatched); ++i) {
        ::sigaction(kWatched[i], nullptr, &saved_[i]);
        // Ignored on purpose (nohup, a background job's Ctrl+C): left so.
        if (saved_[i].sa_handler != SIG_IGN) {
            catch_signal(kWatched[i]);
            caught_[i] = true;
        }
    }
    active_ = true;
}

PromptSignals::~PromptSignals() {
    if (!active_) {
        return;
    }
    for (std::size_t i = 0; i < std::size(kWatched); ++i) {
        if (caught_[i]) {
            ::sigaction(kWatched[i], &saved_[i], nullptr);
        }
    }
    signal_pipe.store(-1);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void PromptSignals::catch_signal(int signal) {
    struct sigaction action{};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

std::optional<int> PromptSignals::wait_for_input() const {
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {pipe_[0], POLLIN, 0}};
    while (true) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A failed poll leaves it to the read to report.
            return std::nullopt;
        }
        if (watched[1].revents == 0) {
            return std::nullopt;
        }
        unsigned char byte = 0;
        if (::read(pipe_[0], &byte, 1) == 1) {
            return byte;
        }
    }
}

void PromptSignals::stop_process() const {
    // The default action stops every thread; the handler comes back once the process goes on.
    // In a process group that no shell watches over the kernel drops the stop, and this returns
    // at once.
    set_default(SIGTSTP);
    unblock(SIGTSTP);
    ::raise(SIGTSTP);
    catch_signal(SIGTSTP);
}

void PromptSignals::end_process(int signal) {
    ::prctl(PR_SET_DUMPABLE, 0);
    set_default(signal);
    unblock(signal);
    ::raise(signal);
    // Not reached: the signal's default action ends the process.
    std::_Exit(128 + signal);
}

}  // namespace talyx::cli
