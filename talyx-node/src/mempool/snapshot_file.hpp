#pragma once

// Whole-file reads and crash-safe replacement of a file.

#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <talyx/runtime/error.hpp>

namespace talyx::node::snapshot {

namespace file_error {

TALYX_ERROR_TAG(Open, "cannot open ");
TALYX_ERROR_TAG(Read, "cannot read ");
TALYX_ERROR_TAG(Create, "cannot create ");
TALYX_ERROR_TAG(Write, "cannot write ");
TALYX_ERROR_TAG(Flush, "cannot flush ");
TALYX_ERROR_TAG(Close, "cannot close ");
TALYX_ERROR_TAG(Rename, "cannot rename onto ");

// A call the system refused on the file at path, with its errno: "cannot open {path}: {reason}".
template <typename Tag>
struct Refused {
    static constexpr std::string_view debug_name = Tag::name;
    std::string path;
    int code = 0;
    auto debug_fields() const {
        return std::tuple{runtime::debug::field("path", path), runtime::debug::field("code", code)};
    }
    std::string message() const {
        return std::string(Tag::prefix) + path + ": " + std::strerror(code);
    }
    bool operator==(const Refused&) const = default;
};

using Open = Refused<OpenTag>;
using Read = Refused<ReadTag>;
using Create = Refused<CreateTag>;
using Write = Refused<WriteTag>;
using Flush = Refused<FlushTag>;
using Close = Refused<CloseTag>;
using Rename = Refused<RenameTag>;

}  // namespace file_error

// The error of the snapshot file's reads and writes; the pool keeps its text.
struct FileError
    : runtime::ErrorEnum<file_error::Open, file_error::Read, file_error::Create, file_error::Write,
                         file_error::Flush, file_error::Close, file_error::Rename> {
    using ErrorEnum::ErrorEnum;
};

std::expected<std::vector<std::uint8_t>, FileError> read_file(const std::filesystem::path& path);

// Writes the bytes to path + ".tmp", flushes them to disk and renames the file over path, so
// path holds either its old contents or all of the new ones.
std::expected<void, FileError> replace_file(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> bytes);

}  // namespace talyx::node::snapshot
