#include "mempool/snapshot_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace talyx::node::snapshot {

namespace {

// The refusal of the call that just failed, by its errno.
template <typename Variant>
std::unexpected<FileError> refused(const std::filesystem::path& path) {
    return std::unexpected<FileError>(Variant{path.string(), errno});
}

// Closes the descriptor when the scope ends, unless it was closed on purpose before.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // The close result matters after writing: it may report a deferred write error.
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

  private:
    int fd_;
};

std::expected<void, FileError> write_and_sync(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file.valid()) {
        return refused<file_error::Create>(path);
    }
    while (!bytes.empty()) {
        ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return refused<file_error::Write>(path);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    if (::fsync(file.get()) != 0) {
        return refused<file_error::Flush>(path);
    }
    if (!file.close()) {
        return refused<file_error::Close>(path);
    }
    return {};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, FileError> read_file(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        return refused<file_error::Open>(path);
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[1 << 16];
    while (true) {
        ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return refused<file_error::Read>(path);
        }
        if (got == 0) {
            return bytes;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

std::expected<void, FileError> replace_file(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> bytes) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    if (auto written = write_and_sync(temporary, bytes); !written) {
        ::unlink(temporary.c_str());
        return written;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        auto failed = refused<file_error::Rename>(path);
        ::unlink(temporary.c_str());
        return failed;
    }
    return {};
}

}  // namespace talyx::node::snapshot
