#include "mempool/snapshot_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace talyx::node::snapshot {

namespace {

// The refusal of the call that just failed, by its errno.
template <typename Variant>
std::unexpected<FileError> refused(const std::filesystem::path& path) {
    return std::unexpected<FileError>(Variant{path.string(), errno});
}

std::unexpected<FileError> not_regular(const std::filesystem::path& path, mode_t mode) {
    std::string kind = S_ISLNK(mode)    ? "a symbolic link"
                       : S_ISFIFO(mode) ? "a FIFO"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISDIR(mode)  ? "a folder"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "of an unknown kind";
    return std::unexpected<FileError>(file_error::NotRegular{path.string(), std::move(kind)});
}

// Closes the descriptor when the scope ends.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

  private:
    int fd_;
};

// Opens without following a final link and without waiting for a FIFO's writer; the kind is
// checked on the open descriptor, so a file swapped in meanwhile is judged as what was opened.
std::expected<FileDescriptor, FileError> open_regular(const std::filesystem::path& path,
                                                      struct stat& info) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        int code = errno;
        if (code == ELOOP && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            return not_regular(path, info.st_mode);
        }
        return std::unexpected<FileError>(file_error::Open{path.string(), code});
    }
    if (::fstat(file.get(), &info) != 0) {
        return refused<file_error::Read>(path);
    }
    if (!S_ISREG(info.st_mode)) {
        return not_regular(path, info.st_mode);
    }
    return file;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, FileError> read_file(const std::filesystem::path& path,
                                                              std::uint64_t max_bytes) {
    struct stat info{};
    auto file = open_regular(path, info);
    if (!file) {
        return std::unexpected(std::move(file).error());
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > max_bytes) {
        return std::unexpected<FileError>(file_error::TooLarge{path.string(), size, max_bytes});
    }
    // Bytes appended after the size was taken are not read: the decoder sees what was there.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t got = ::read(file->get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return refused<file_error::Read>(path);
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

}  // namespace talyx::node::snapshot
