/*
 * Writes files and folders meant for their owner alone. write_private_file prepares the whole
 * content under a temporary name and lets the final rename publish it, so a failure on the way
 * leaves an earlier file at the path as it was. After the temporary file is created, each failure
 * path also removes it.
 */
#include "main/private_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace talyx::cli {

namespace {

// The failure of an operation on the path, with the reason errno holds.
template <typename Failure>
Failure system_error(const std::filesystem::path& path) {
    // Reads errno, so it must run before any other call that can change it; the write failure path
    // below therefore builds its error before close and unlink.
    return Failure{path.string(), std::strerror(errno)};
}

}  // namespace

std::expected<void, FileError> create_private_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return std::unexpected(file_error::Create{folder.string(), error.message()});
    }
    // create_directories also succeeds for a folder that already exists, so this tightens the mode
    // of an old folder too. Missing parents created above are not changed by it.
    if (chmod(folder.c_str(), 0700) != 0) {
        return std::unexpected(system_error<file_error::Restrict>(folder));
    }
    return {};
}

std::expected<void, FileError> write_private_file(const std::filesystem::path& path,
                                                  std::span<const char> content) {
    std::random_device random;
    std::filesystem::path temporary = path;
    temporary += ".tmp-" + std::to_string(random());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::unexpected(system_error<file_error::Create>(temporary));
    }
    std::size_t written = 0;
    while (written < content.size()) {
        ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            auto error = system_error<file_error::Write>(temporary);
            close(fd);
            unlink(temporary.c_str());
            return std::unexpected(error);
        }
        // A write may take only part: if 4 of 10 bytes go out, the next round sends 6 from offset
        // 4.
        written += static_cast<std::size_t>(n);
    }
    bool flushed = fsync(fd) == 0;
    // Closed even when the flush failed, so the descriptor is not leaked.
    bool closed = close(fd) == 0;
    if (!flushed || !closed) {
        auto error = system_error<file_error::Flush>(temporary);
        unlink(temporary.c_str());
        return std::unexpected(error);
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        auto error = system_error<file_error::Rename>(path);
        unlink(temporary.c_str());
        return std::unexpected(error);
    }
    return {};
}

}  // namespace talyx::cli
