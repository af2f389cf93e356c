#pragma once

// A process (talyx-node unless told otherwise) whose standard streams are a pseudo-terminal, as
// when an operator types at it.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include <talyx/testing/guard_time.hpp>

#include "node_command.hpp"

namespace talyx::cli::testing {

class TerminalSession {
  public:
    TerminalSession(std::vector<std::string> arguments, const std::filesystem::path& home)
        : TerminalSession(TALYX_NODE_BINARY, std::move(arguments), {"HOME=" + home.string()}) {}

    // The program with the environment's variables, those given replacing their namesakes, in
    // the folder (empty: the test's own).
    TerminalSession(const std::string& program, std::vector<std::string> arguments,
                    const std::vector<std::string>& settings,
                    const std::filesystem::path& folder = {}) {
        std::vector<char*> argv = program_argv(program, arguments);
        // Built before the fork: the child only calls exec.
        std::vector<std::string> variables = settings;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string_view text(*variable);
            const auto named = [&](const std::string& setting) {
                return text.starts_with(setting.substr(0, setting.find('=') + 1));
            };
            if (std::none_of(settings.begin(), settings.end(), named)) {
                variables.emplace_back(text);
            }
        }
        std::vector<char*> envp;
        envp.reserve(variables.size() + 1);
        for (auto& variable : variables) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        pid_ = ::forkpty(&terminal_, nullptr, nullptr, nullptr);
        if (pid_ < 0) {
            throw std::runtime_error("forkpty failed");
        }
        if (pid_ == 0) {
            if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
                ::_exit(126);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }

    ~TerminalSession() {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            int ignored = 0;
            ::waitpid(pid_, &ignored, 0);
        }
        ::close(terminal_);
    }

    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    const std::string& output() const { return output_; }

    // Whether the text appears on the terminal, past its first `from` characters, within the
    // time.
    bool wait_for(std::string_view text, std::chrono::seconds limit = talyx::testing::kGuard,
                  std::size_t from = 0) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (output_.find(text, from) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline || !read_some()) {
                return false;
            }
        }
        return true;
    }

    // Keys as the operator types them: "\x03" is Ctrl+C.
    void type(std::string_view keys) const {
        if (::write(terminal_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
            throw std::runtime_error("cannot type at the terminal");
        }
    }

    // Whether the terminal echoes what is typed.
    bool echo_on() const {
        termios mode{};
        return ::tcgetattr(terminal_, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
    }

    // The exit status (128 + the signal for death by a signal), or nothing when the process has
    // not ended within the time. Its last words are read first.
    std::optional<int> wait_exit(std::chrono::seconds limit = talyx::testing::kGuard) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (read_some() && std::chrono::steady_clock::now() < deadline) {
        }
        int raw = 0;
        while (::waitpid(pid_, &raw, WNOHANG) != pid_) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return std::nullopt;
            }
            ::poll(nullptr, 0, 10);
        }
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return status_;
    }

  private:
    // Reads what the terminal has within a second; false once the process's side is closed.
    bool read_some() {
        pollfd watched{terminal_, POLLIN, 0};
        if (::poll(&watched, 1, 1000) <= 0) {
            return true;
        }
        char buffer[4096];
        const ssize_t count = ::read(terminal_, buffer, sizeof buffer);
        if (count <= 0) {
            return false;
        }
        output_.append(buffer, static_cast<std::size_t>(count));
        return true;
    }

    pid_t pid_ = 0;
    int terminal_ = -1;
    std::optional<int> status_;
    std::string output_;
};

}  // namespace talyx::cli::testing
