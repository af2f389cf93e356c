/*
 * Checks the writing of owner-only files and folders against a real temporary directory. Each test
 * writes through the library and then looks at the disk: the content, the permission bits and the
 * names left in the folder. The failure cases check that the old content survives and that no
 * temporary file stays behind. The umask and the file size limit belong to the whole process, so
 * they are restored before the results are checked.
 */
#include <csignal>
#include <fstream>
#include <sstream>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <talyx/runtime/private_file.hpp>
#include <talyx/testing/temp_dir.hpp>

namespace talyx::runtime {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A view without a copy: the text has to outlive the call that uses it.
std::span<const char> bytes(std::string_view text) {
    return {text.data(), text.size()};
}

// Only the named file is left: no temporary file beside it.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    // Does not descend into subfolders. The order of entries is unspecified, which does not matter
    // to tests that expect a single name.
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

TEST(PrivateFile, WritesAFileOnlyItsOwnerCanReadEvenUnderAnOpenUmask) {
    testing::TempDir dir;
    const auto path = dir.path() / "key";
    // With no mask, the mode on disk is the one the library asked for; a usual mask of 022 or 077
    // could hide group or world bits.
    const auto previous = umask(0);
    auto written = write_private_file(path, bytes("secret"));
    // Restored before the first assertion, because a failing ASSERT leaves the test at once.
    umask(previous);
    ASSERT_TRUE(written) << written.error().message();
    struct stat status{};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // The mask drops the file type bits, which st_mode also carries, and leaves the permissions.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(read_text(path), "secret");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"key"});
}

TEST(PrivateFile, ReplacesOrKeepsAnExistingFileAsAsked) {
    testing::TempDir dir;
    const auto path = dir.path() / "key";
    ASSERT_TRUE(write_private_file(path, bytes("old")));

    // With keep, an existing file is an error that names the path, not a silent success, and its
    // content is untouched.
    auto kept = write_private_file(path, bytes("new"), ExistingFile::keep);
    EXPECT_EQ(kept, std::unexpected(FileError(file_error::Exists{path.string(), ""})));
    EXPECT_EQ(kept.error().message(), "will not replace " + path.string());
    EXPECT_EQ(read_text(path), "old");

    // Without the third argument an existing file is replaced.
    ASSERT_TRUE(write_private_file(path, bytes("new")));
    EXPECT_EQ(read_text(path), "new");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"key"});
}

TEST(PrivateFile, KeepModeCreatesAMissingFile) {
    testing::TempDir dir;
    const auto path = dir.path() / "key";
    ASSERT_TRUE(write_private_file(path, bytes("first"), ExistingFile::keep));
    EXPECT_EQ(read_text(path), "first");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"key"});
}

TEST(PrivateFile, AFolderInTheWayFailsAndLeavesNoTemporaryFile) {
    testing::TempDir dir;
    const auto path = dir.path() / "key";
    // Creates key as a folder with something in it, so a file can neither replace it nor be newly
    // created under that name.
    fs::create_directories(path / "inside");
    for (auto existing : {ExistingFile::replace, ExistingFile::keep}) {
        auto written = write_private_file(path, bytes("x"), existing);
        ASSERT_FALSE(written);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"key"});
        EXPECT_TRUE(fs::is_directory(path / "inside"));
    }
}

// For its lifetime a write past the size fails (EFBIG) instead of raising SIGXFSZ: a fault after
// the temporary file is open, and one that root's privileges do not lift.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // The signal is ignored before the limit drops, since its default action would end the
        // process. The hard limit is left as it was, because an unprivileged process could not
        // raise it again.
        saved_action_ = ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limited{bytes, saved_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Undoes the steps in reverse: the limit is lifted first, so the signal is still ignored for
    // as long as the low limit holds.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, saved_action_);
    }
    // A copy would restore the saved state a second time, possibly while another limit is in
    // force.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    sighandler_t saved_action_ = SIG_DFL;
};

TEST(PrivateFile, AWriteThatFailsPartWayKeepsTheOldFileAndNoTemporaryFile) {
    testing::TempDir dir;
    const auto path = dir.path() / "key";
    ASSERT_TRUE(write_private_file(path, bytes("old")));
    const std::string larger_than_allowed(8192, 'n');
    // Declared outside the block so that the result can be checked after the limit is lifted.
    std::expected<void, FileError> written;
    {
        // Half of the 8192 bytes fit, so the failure comes after some data could be written and
        // not at the start.
        FileSizeLimit limit(4096);
        written = write_private_file(path, bytes(larger_than_allowed));
    }
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().is<file_error::Write>()) << written.error().message();
    EXPECT_EQ(read_text(path), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"key"});
}

TEST(PrivateFile, AMissingFolderIsACreateFailure) {
    testing::TempDir dir;
    // The parent folder does not exist and is not made on the way, so the failure comes at
    // creation, before any data is written.
    auto written = write_private_file(dir.path() / "absent" / "key", bytes("x"));
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().is<file_error::Create>()) << written.error().message();
}

TEST(PrivateFile, CreatesAPrivateFolderWithItsParents) {
    testing::TempDir dir;
    const auto folder = dir.path() / "a" / "b";
    ASSERT_TRUE(create_private_folder(folder));
    struct stat status{};
    ASSERT_EQ(stat(folder.c_str(), &status), 0);
    // Neither a nor b existed before. The mode is checked on b, the innermost folder.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace talyx::runtime
