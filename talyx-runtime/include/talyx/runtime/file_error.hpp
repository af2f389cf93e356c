#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include <talyx/runtime/error.hpp>

namespace talyx::runtime {

namespace file_error {

// An operation on a path that failed, with the system's reason when it gave one.
template <typename Tag>
struct OnPath {
    static constexpr std::string_view debug_name = Tag::name;
    std::string path;
    std::string reason;
    auto debug_values() const { return std::tie(path, reason); }
    std::string message() const {
        return std::string(Tag::prefix) + path + (reason.empty() ? "" : ": " + reason);
    }
    bool operator==(const OnPath&) const = default;
};

TALYX_ERROR_TAG(Create, "cannot create ");
TALYX_ERROR_TAG(Restrict, "cannot restrict ");
TALYX_ERROR_TAG(Write, "cannot write ");
TALYX_ERROR_TAG(Flush, "cannot flush ");
TALYX_ERROR_TAG(Rename, "cannot rename into ");
TALYX_ERROR_TAG(Exists, "will not replace ");
TALYX_ERROR_TAG(Read, "cannot read ");

using Create = OnPath<CreateTag>;
using Restrict = OnPath<RestrictTag>;
using Write = OnPath<WriteTag>;
using Flush = OnPath<FlushTag>;
using Rename = OnPath<RenameTag>;
using Exists = OnPath<ExistsTag>;
using Read = OnPath<ReadTag>;

}  // namespace file_error

// Why one of our own files could not be made or read.
struct FileError
    : ErrorEnum<file_error::Create, file_error::Restrict, file_error::Write, file_error::Flush,
                file_error::Rename, file_error::Exists, file_error::Read> {
    using ErrorEnum::ErrorEnum;
};

}  // namespace talyx::runtime
