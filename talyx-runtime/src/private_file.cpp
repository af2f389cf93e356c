#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include <talyx/runtime/private_file.hpp>

namespace talyx::runtime {

namespace {

// The failure of an operation on the path, with the reason errno holds.
template <typename Failure>
Failure system_error(const std::filesystem::path& path) {
    return Failure{path.string(), std::strerror(errno)};
}

std::expected<void, FileError> write_all(int fd, const std::filesystem::path& temporary,
                                         std::span<const char> content) {
    std::size_t written = 0;
    while (written < content.size()) {
        ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::unexpected(system_error<file_error::Write>(temporary));
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

// Moves the finished temporary file to its name. Keeping an existing file uses a hard link,
// which fails instead of replacing; the temporary name is removed by the caller either way.
std::expected<void, FileError> move_into_place(const std::filesystem::path& temporary,
                                               const std::filesystem::path& path,
                                               ExistingFile existing) {
    if (existing == ExistingFile::keep) {
        if (link(temporary.c_str(), path.c_str()) == 0) {
            return {};
        }
        if (errno == EEXIST) {
            return std::unexpected(file_error::Exists{path.string(), ""});
        }
        return std::unexpected(system_error<file_error::Rename>(path));
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        return std::unexpected(system_error<file_error::Rename>(path));
    }
    return {};
}

// A rename is only durable once the folder holding the name is flushed too.
std::expected<void, FileError> flush_folder(const std::filesystem::path& path) {
    auto folder = path.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(system_error<file_error::Flush>(folder));
    }
    bool flushed = fsync(fd) == 0;
    auto error = system_error<file_error::Flush>(folder);
    close(fd);
    if (!flushed) {
        return std::unexpected(error);
    }
    return {};
}

}  // namespace

std::expected<void, FileError> create_private_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return std::unexpected(file_error::Create{folder.string(), error.message()});
    }
    if (chmod(folder.c_str(), 0700) != 0) {
        return std::unexpected(system_error<file_error::Restrict>(folder));
    }
    return {};
}

std::expected<void, FileError> write_private_file(const std::filesystem::path& path,
                                                  std::span<const char> content,
                                                  ExistingFile existing) {
    std::random_device random;
    std::filesystem::path temporary = path;
    temporary += ".tmp-" + std::to_string(random());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::unexpected(system_error<file_error::Create>(temporary));
    }
    if (auto written = write_all(fd, temporary, content); !written) {
        close(fd);
        unlink(temporary.c_str());
        return written;
    }
    bool flushed = fsync(fd) == 0;
    bool closed = close(fd) == 0;
    if (!flushed || !closed) {
        auto error = system_error<file_error::Flush>(temporary);
        unlink(temporary.c_str());
        return std::unexpected(error);
    }
    auto moved = move_into_place(temporary, path, existing);
    // After a rename the temporary name is gone already; after a link it is a second name.
    if (!moved || existing == ExistingFile::keep) {
        unlink(temporary.c_str());
    }
    if (!moved) {
        return moved;
    }
    return flush_folder(path);
}

}  // namespace talyx::runtime
