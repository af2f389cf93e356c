// The identity's key file: created once, owner only, read on every later start, never replaced.

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <talyx/guard/guard_identity.hpp>
#include <talyx/testing/temp_dir.hpp>

namespace talyx::guard {
namespace {

using talyx::testing::TempDir;

// Two hex digits make one byte, so 64 digits give the 32 bytes a seed needs.
const std::string kSeedHex(64, 'a');

std::filesystem::path key_file(const TempDir& dir) {
    return dir.path() / kIdentityFileName;
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Reads the whole file in one go. A file that cannot be opened gives an empty string, just as an
// empty one does, so compare against known content.
std::string read_text(const std::filesystem::path& path) {
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

// Sets the process's file mode mask while it lives.
class Umask {
  public:
    // The umask call returns the mask it replaces, which the destructor puts back. A copy would
    // restore it a second time, so copying is deleted.
    explicit Umask(mode_t mask) : previous_(umask(mask)) {}
    ~Umask() { umask(previous_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

  private:
    mode_t previous_;
};

TEST(GuardIdentity, AFirstStartWritesTheSeedForTheOwnerOnlyAndARestartReadsIt) {
    TempDir dir;
    std::string address;
    {
        // With a mask of 0 the system removes no permission bits, so the 0600 checked below has to
        // come from the identity code and not from a strict mask in the environment.
        Umask open_mask(0);
        auto created = load_or_create_identity(dir.path());
        ASSERT_TRUE(created) << created.error().message();
        address = created->address;
    }
    struct stat info{};
    ASSERT_EQ(stat(key_file(dir).c_str(), &info), 0);
    // The 0777 mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string text = read_text(key_file(dir));
    EXPECT_EQ(text.size(), 64u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
        << "no temporary file is left behind";

    // The same address shows that the stored seed was used, and the same text that the restart
    // left the content unchanged.
    auto again = load_or_create_identity(dir.path());
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->address, address);
    EXPECT_EQ(read_text(key_file(dir)), text);
}

TEST(GuardIdentity, WhiteSpaceAroundTheDigitsAndUpperCaseAreAccepted) {
    TempDir plain;
    write_text(key_file(plain), kSeedHex);
    TempDir padded;
    // Upper and lower case digits decode to the same bytes, so both directories hold one seed and
    // must give one identity.
    write_text(key_file(padded), "  " + std::string(64, 'A') + "  \n");
    auto expected = load_or_create_identity(plain.path());
    auto read = load_or_create_identity(padded.path());
    ASSERT_TRUE(expected && read);
    EXPECT_EQ(read->address, expected->address);
    EXPECT_EQ(read->public_key, expected->public_key);
}

TEST(GuardIdentity, ADamagedFileFailsWithItsReasonAndIsLeftAsItWas) {
    // 62 digits make 31 bytes and 66 make 33, so these reach the length check. 63 digits cannot be
    // paired and fail earlier, in decoding. The "zz" case has the full 64 digits, so only the
    // digit check can reject it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string(62, 'a'), "guard identity seed must be 32 bytes, got 31"},
        {std::string(66, 'a'), "guard identity seed must be 32 bytes, got 33"},
        {"", "guard identity seed must be 32 bytes, got 0"},
        {std::string(63, 'a'), "invalid guard identity hex: odd number of hex digits: 63"},
        {"zz" + std::string(62, 'a'),
         "invalid guard identity hex: invalid hex digit at position 0"},
    };
    for (const auto& [content, message] : cases) {
        SCOPED_TRACE(message);
        TempDir dir;
        write_text(key_file(dir), content);
        auto loaded = load_or_create_identity(dir.path());
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message(), message);
        EXPECT_EQ(read_text(key_file(dir)), content);
    }
}

TEST(GuardIdentity, AMissingDataDirectoryIsAWriteFailure) {
    TempDir dir;
    // There is no key file to read here, so the call goes on to create one and fails at the write.
    // The last check shows that it does not create the directory itself.
    auto loaded = load_or_create_identity(dir.path() / "absent");
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().is<guard_error::WriteIdentity>());
    EXPECT_TRUE(loaded.error().message().starts_with("failed to write guard identity "));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent"));
}

}  // namespace
}  // namespace talyx::guard
