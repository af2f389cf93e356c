#pragma once

// Whole-file reads of the snapshot, from a regular file of bounded size only.

#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <talyx/runtime/error.hpp>

namespace talyx::node::snapshot {

namespace file_error {

using runtime::debug::field;

TALYX_ERROR_TAG(Open, "cannot open ");
TALYX_ERROR_TAG(Read, "cannot read ");

// A call the system refused on the file at path, with its errno: "cannot open {path}: {reason}".
template <typename Tag>
struct Refused {
    static constexpr std::string_view debug_name = Tag::name;
    std::string path;
    int code = 0;
    auto debug_fields() const { return std::tuple{field("path", path), field("code", code)}; }
    std::string message() const {
        return std::string(Tag::prefix) + path + ": " + std::strerror(code);
    }
    bool operator==(const Refused&) const = default;
};

using Open = Refused<OpenTag>;
using Read = Refused<ReadTag>;

// A link, FIFO, device, folder or socket where the snapshot should be.
struct NotRegular {
    static constexpr std::string_view debug_name = "NotRegular";
    std::string path;
    std::string kind;
    auto debug_fields() const { return std::tuple{field("path", path), field("kind", kind)}; }
    std::string message() const { return path + " is " + kind + ", not a regular file"; }
    bool operator==(const NotRegular&) const = default;
};

struct TooLarge {
    static constexpr std::string_view debug_name = "TooLarge";
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t max = 0;
    auto debug_fields() const {
        return std::tuple{field("path", path), field("size", size), field("max", max)};
    }
    std::string message() const {
        return path + " holds " + std::to_string(size) + " bytes, more than the " +
               std::to_string(max) + " a snapshot of this pool can take";
    }
    bool operator==(const TooLarge&) const = default;
};

}  // namespace file_error

// The error of the snapshot file's reads; the pool keeps its text.
struct FileError : runtime::ErrorEnum<file_error::Open, file_error::Read, file_error::NotRegular,
                                      file_error::TooLarge> {
    using ErrorEnum::ErrorEnum;
};

// The whole file when it is a regular file (not reached through a link) of at most max_bytes.
// Neither a FIFO nor a device is read from, so neither can stall or swell the caller.
std::expected<std::vector<std::uint8_t>, FileError> read_file(const std::filesystem::path& path,
                                                              std::uint64_t max_bytes);

}  // namespace talyx::node::snapshot
