#pragma once

// A program started by a test (talyx-node unless told otherwise), its standard output and error
// read into buffers; its standard input is empty, a pipe the test writes to, or a
// pseudo-terminal the test types at.

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <talyx/testing/guard_time.hpp>

#include "node_command.hpp"

namespace talyx::cli::testing {

enum class StandardInput {
    none,      // /dev/null
    pipe,      // written by write_input, ended by close_input
    terminal,  // a pseudo-terminal: typed at with write_input, echo seen in terminal_output
};

struct Launch {
    std::string program = TALYX_NODE_BINARY;
    std::vector<std::string> arguments;
    StandardInput input = StandardInput::none;
    // Standard error read apart from standard output; otherwise both share one buffer.
    bool separate_error = false;
    // Empty: the test's own.
    std::filesystem::path working_folder;
    // The size no file the process writes may grow beyond; SIGXFSZ is ignored, so a write past
    // it fails (EFBIG) instead of killing the process. Holds for root as well.
    std::optional<rlim_t> file_size_limit;
    // The soft and hard limit of open files.
    std::optional<rlim_t> open_file_limit;
};

class NodeProcess {
  public:
    explicit NodeProcess(std::vector<std::string> arguments)
        : NodeProcess(node_launch(std::move(arguments))) {}

    explicit NodeProcess(Launch launch) {
        // A write to a process that has ended must fail, not end the test.
        ::signal(SIGPIPE, SIG_IGN);
        std::vector<char*> argv = program_argv(launch.program, launch.arguments);
        int out[2];
        int err[2] = {-1, -1};
        int in[2] = {-1, -1};
        if (::pipe2(out, O_CLOEXEC) != 0 ||
            (launch.separate_error && ::pipe2(err, O_CLOEXEC) != 0)) {
            throw std::runtime_error("pipe failed");
        }
        int child_input = -1;
        if (launch.input == StandardInput::pipe) {
            if (::pipe2(in, O_CLOEXEC) != 0) {
                throw std::runtime_error("pipe failed");
            }
            child_input = in[0];
            input_ = in[1];
        } else if (launch.input == StandardInput::terminal) {
            if (::openpty(&input_, &child_input, nullptr, nullptr, nullptr) != 0) {
                throw std::runtime_error("openpty failed");
            }
            ::fcntl(input_, F_SETFD, FD_CLOEXEC);
            ::fcntl(child_input, F_SETFD, FD_CLOEXEC);
            terminal_ = input_;
        } else {
            child_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        const int error_end = launch.separate_error ? err[1] : out[1];
        const char* folder =
            launch.working_folder.empty() ? nullptr : launch.working_folder.c_str();
        pid_ = ::fork();
        if (pid_ < 0) {
            throw std::runtime_error("fork failed");
        }
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            ::dup2(child_input, STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(error_end, STDERR_FILENO);
            ::signal(SIGPIPE, SIG_DFL);
            if (folder != nullptr && ::chdir(folder) != 0) {
                ::_exit(126);
            }
            if (launch.file_size_limit) {
                const rlimit limit{*launch.file_size_limit, *launch.file_size_limit};
                ::signal(SIGXFSZ, SIG_IGN);
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                    ::_exit(126);
                }
            }
            if (launch.open_file_limit) {
                const rlimit limit{*launch.open_file_limit, *launch.open_file_limit};
                if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                    ::_exit(126);
                }
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(child_input);
        ::close(out[1]);
        if (launch.separate_error) {
            ::close(err[1]);
            error_reader_ = read_into(err[0], error_);
        }
        output_reader_ = read_into(out[0], output_);
        if (terminal_ >= 0) {
            // The terminal's own descriptor stays open for typing; the reader gets a copy.
            terminal_reader_ = read_into(::fcntl(terminal_, F_DUPFD_CLOEXEC, 0), terminal_output_);
        }
    }

    ~NodeProcess() {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            int ignored = 0;
            ::waitpid(pid_, &ignored, 0);
        }
        if (input_ >= 0) {
            ::close(input_);
        }
    }

    NodeProcess(const NodeProcess&) = delete;
    NodeProcess& operator=(const NodeProcess&) = delete;

    // Standard output, with standard error unless that is read apart.
    std::string output() const {
        std::lock_guard lock(mutex_);
        return output_;
    }

    std::string error_output() const {
        std::lock_guard lock(mutex_);
        return error_;
    }

    // What the terminal showed: the echo of what was typed, if any.
    std::string terminal_output() const {
        std::lock_guard lock(mutex_);
        return terminal_output_;
    }

    // Writes to the pipe, or types at the terminal; false once the process no longer reads.
    bool write_input(std::string_view text) const {
        while (!text.empty()) {
            const ssize_t count = ::write(input_, text.data(), text.size());
            if (count <= 0) {
                return false;
            }
            text.remove_prefix(static_cast<std::size_t>(count));
        }
        return true;
    }

    // Ends the pipe's input: the process reads end of input after what was written.
    void close_input() {
        ::close(input_);
        input_ = -1;
    }

    // Whether the terminal echoes what is typed.
    bool echo_on() const {
        termios mode{};
        return ::tcgetattr(terminal_, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
    }

    // Whether the output comes to satisfy the condition within the time.
    bool wait_until(const std::function<bool(const std::string&)>& condition,
                    std::chrono::seconds limit = talyx::testing::kGuard) {
        std::unique_lock lock(mutex_);
        return grew_.wait_for(lock, limit, [&] { return condition(output_); });
    }

    // Whether the text appears in the output within the time.
    bool wait_for(std::string_view text, std::chrono::seconds limit = talyx::testing::kGuard) {
        return wait_until(
            [&](const std::string& output) { return output.find(text) != std::string::npos; },
            limit);
    }

    // Whether the text appears on standard error, read apart, within the time.
    bool wait_for_error(std::string_view text,
                        std::chrono::seconds limit = talyx::testing::kGuard) {
        std::unique_lock lock(mutex_);
        return grew_.wait_for(lock, limit, [&] { return error_.find(text) != std::string::npos; });
    }

    pid_t pid() const { return pid_; }

    // The port the node's peer listener bound.
    std::optional<std::uint16_t> p2p_port() {
        if (!wait_for("P2P listener started on ")) {
            return std::nullopt;
        }
        static const std::regex kLine("P2P listener started on [0-9.]+:([0-9]+)");
        std::smatch match;
        const std::string text = output();
        if (!std::regex_search(text, match, kLine)) {
            return std::nullopt;
        }
        return static_cast<std::uint16_t>(std::stoul(match[1]));
    }

    // Ctrl+C, once the program catches it: before its handler is in place (the start-up opens
    // stores for a while first) the signal would end it like any other program.
    void interrupt() const {
        const auto deadline = std::chrono::steady_clock::now() + talyx::testing::kGuard;
        while (!takes_interrupt() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGINT);
    }

    // The exit status, or nothing when the process has not ended within the time.
    std::optional<int> wait_exit(std::chrono::seconds limit = talyx::testing::kGuard) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!status_ && std::chrono::steady_clock::now() < deadline) {
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                // The last lines may still be in the pipes: the readers end at their ends.
                for (auto* reader : {&output_reader_, &error_reader_, &terminal_reader_}) {
                    if (reader->joinable()) {
                        reader->join();
                    }
                }
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }

  private:
    static Launch node_launch(std::vector<std::string> arguments) {
        Launch launch;
        launch.arguments = std::move(arguments);
        return launch;
    }

    // Reads the descriptor into the buffer until its end (or, for a terminal, until the process's
    // side is closed), then closes it.
    std::jthread read_into(int fd, std::string& buffer) {
        return std::jthread([this, fd, &buffer] {
            char chunk[4096];
            ssize_t count = 0;
            while ((count = ::read(fd, chunk, sizeof chunk)) > 0) {
                std::lock_guard lock(mutex_);
                buffer.append(chunk, static_cast<std::size_t>(count));
                grew_.notify_all();
            }
            ::close(fd);
        });
    }

    // Whether a SIGINT now reaches a handler, or the process has already ended, from its status
    // in /proc.
    bool takes_interrupt() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("State:") && line.find('Z') != std::string::npos) {
                return true;
            }
            if (line.starts_with("SigCgt:")) {
                const auto mask = std::stoull(line.substr(7), nullptr, 16);
                return (mask >> (SIGINT - 1) & 1) != 0;
            }
        }
        return true;
    }

    pid_t pid_ = 0;
    int input_ = -1;
    int terminal_ = -1;
    std::optional<int> status_;
    mutable std::mutex mutex_;
    std::condition_variable grew_;
    std::string output_;
    std::string error_;
    std::string terminal_output_;
    std::jthread output_reader_;
    std::jthread error_reader_;
    std::jthread terminal_reader_;
};

}  // namespace talyx::cli::testing
