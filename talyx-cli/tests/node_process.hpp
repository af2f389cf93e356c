#pragma once

// A talyx-node process started by a test, its standard output and error read into a buffer.

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "node_command.hpp"

namespace talyx::cli::testing {

class NodeProcess {
  public:
    explicit NodeProcess(std::vector<std::string> arguments) {
        int pipe_ends[2];
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
        std::vector<char*> argv = node_argv(arguments);
        const int spawned =
            ::posix_spawn(&pid_, TALYX_NODE_BINARY, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_ends[1]);
        if (spawned != 0) {
            ::close(pipe_ends[0]);
            throw std::runtime_error("could not start " TALYX_NODE_BINARY);
        }
        reader_ = std::jthread([this, fd = pipe_ends[0]] {
            char buffer[4096];
            ssize_t count = 0;
            while ((count = ::read(fd, buffer, sizeof buffer)) > 0) {
                std::lock_guard lock(mutex_);
                output_.append(buffer, static_cast<std::size_t>(count));
                grew_.notify_all();
            }
            ::close(fd);
        });
    }

    ~NodeProcess() {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            int ignored = 0;
            ::waitpid(pid_, &ignored, 0);
        }
    }

    NodeProcess(const NodeProcess&) = delete;
    NodeProcess& operator=(const NodeProcess&) = delete;

    std::string output() const {
        std::lock_guard lock(mutex_);
        return output_;
    }

    // Whether the output comes to satisfy the condition within the time.
    bool wait_until(const std::function<bool(const std::string&)>& condition,
                    std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return grew_.wait_for(lock, limit, [&] { return condition(output_); });
    }

    // Whether the text appears in the output within the time.
    bool wait_for(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(60)) {
        return wait_until(
            [&](const std::string& output) { return output.find(text) != std::string::npos; },
            limit);
    }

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
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!takes_interrupt() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGINT);
    }

    // The exit status, or nothing when the process has not ended within the time.
    std::optional<int> wait_exit(std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!status_ && std::chrono::steady_clock::now() < deadline) {
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                // The last lines may still be in the pipe: the reader ends at its end.
                reader_.join();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }

  private:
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
    std::optional<int> status_;
    mutable std::mutex mutex_;
    std::condition_variable grew_;
    std::string output_;
    std::jthread reader_;
};

}  // namespace talyx::cli::testing
