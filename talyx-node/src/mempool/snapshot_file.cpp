#include "mempool/snapshot_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include <fmt/format.h>

namespace talyx::node::snapshot {

namespace {

std::string failure(std::string_view action, const std::filesystem::path& path) {
    return fmt::format("cannot {} {}: {}", action, path.string(), std::strerror(errno));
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

std::expected<void, std::string> write_and_sync(const std::filesystem::path& path,
                                                std::span<const std::uint8_t> bytes) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file.valid()) {
        return std::unexpected(failure("create", path));
    }
    while (!bytes.empty()) {
        ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(failure("write", path));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    if (::fsync(file.get()) != 0) {
        return std::unexpected(failure("flush", path));
    }
    if (!file.close()) {
        return std::unexpected(failure("close", path));
    }
    return {};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        return std::unexpected(failure("open", path));
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[1 << 16];
    while (true) {
        ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(failure("read", path));
        }
        if (got == 0) {
            return bytes;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    if (auto written = write_and_sync(temporary, bytes); !written) {
        ::unlink(temporary.c_str());
        return written;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        std::string text = failure("rename onto", path);
        ::unlink(temporary.c_str());
        return std::unexpected(text);
    }
    return {};
}

}  // namespace talyx::node::snapshot
