// A hidden prompt under an interactive shell with job control: stopped with Ctrl+Z and brought
// back, the typing stays hidden.

#include <filesystem>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include <talyx/testing/temp_dir.hpp>

#include "terminal_session.hpp"

namespace talyx::cli {
namespace {

using testing::TerminalSession;

constexpr const char* kShell = "/bin/bash";
constexpr const char* kCommand = "talyx-keygen --out key.json";

// Whether the terminal stops echoing within the time: the shell echoes on its own at its prompt,
// and gives the terminal to a job it resumes with echo on.
bool echo_goes_off(const TerminalSession& shell) {
    const auto deadline = std::chrono::steady_clock::now() + talyx::testing::kGuard;
    while (shell.echo_on()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

constexpr const char* kPrompt = "shell$ ";

// Types the command and waits for the text in what follows.
bool answered(TerminalSession& shell, const std::string& command, std::string_view answer) {
    const std::size_t from = shell.output().size();
    shell.type(command + "\n");
    return shell.wait_for(answer, talyx::testing::kGuard, from);
}

// Types the command and gives what the shell showed up to its next prompt.
std::string answer_to(TerminalSession& shell, const std::string& command) {
    const std::size_t from = shell.output().size();
    return answered(shell, command, kPrompt) ? shell.output().substr(from) : "";
}

TEST(JobControl, AHiddenPromptStaysHiddenAfterCtrlZAndFg) {
    if (::access(kShell, X_OK) != 0) {
        GTEST_SKIP() << "no " << kShell;
    }
    const std::string tools = std::filesystem::path(TALYX_KEYGEN_BINARY).parent_path().string();
    const char* path = std::getenv("PATH");
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "bg, then fg" : "fg");
        talyx::testing::TempDir folder;
        TerminalSession shell(kShell, {"--norc", "--noprofile", "-i"},
                              {std::string("PS1=") + kPrompt, "HISTFILE=/dev/null",
                               "PATH=" + tools + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
                              folder.path());
        ASSERT_TRUE(shell.wait_for(kPrompt)) << shell.output();
        ASSERT_TRUE(answered(shell, kCommand, "Enter password to encrypt wallet: "))
            << shell.output();
        ASSERT_TRUE(echo_goes_off(shell));
        shell.type("\x1a");
        ASSERT_TRUE(shell.wait_for("Stopped")) << shell.output();
        // Its line read to the end: the command's name must show up only once "fg" is typed.
        ASSERT_TRUE(
            shell.wait_for(kPrompt, talyx::testing::kGuard, shell.output().rfind("Stopped")))
            << shell.output();
        if (background) {
            // Running in the background, it stops as soon as it would change the terminal.
            ASSERT_NE(answer_to(shell, "bg"), "") << shell.output();
            const auto deadline = std::chrono::steady_clock::now() + talyx::testing::kGuard;
            while (answer_to(shell, "jobs -l").find("Stopped (tty output)") == std::string::npos) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << shell.output();
            }
        }
        // Once the shell has answered "fg" with the job's command, it has handed the terminal
        // over with echo on: only the program itself can turn it off again.
        ASSERT_TRUE(answered(shell, "fg", kCommand)) << shell.output();
        ASSERT_TRUE(echo_goes_off(shell)) << shell.output();
        shell.type("typed-after-fg\n");
        ASSERT_TRUE(shell.wait_for("Confirm password: ")) << shell.output();
        shell.type("typed-at-the-second-prompt\n");
        ASSERT_TRUE(shell.wait_for("error: passwords do not match")) << shell.output();
        EXPECT_EQ(shell.output().find("typed-"), std::string::npos) << shell.output();
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "key.json"));
    }
}

}  // namespace
}  // namespace talyx::cli
