#pragma once

#include <expected>
#include <filesystem>
#include <span>

#include <talyx/runtime/file_error.hpp>

namespace talyx::runtime {

// Creates the folder and any missing parents, readable by the owner only.
std::expected<void, FileError> create_private_folder(const std::filesystem::path& folder);

enum class ExistingFile {
    replace,
    // A file that appeared at the path meanwhile is kept and the write fails with `Exists`.
    keep,
};

// Writes a file readable by the owner only: into a fresh temporary file beside it (created
// exclusively, never through a symbolic link), flushed to disk, then moved into place and the
// folder flushed, so a crash leaves either the old file or the whole new one. On failure the
// temporary file is removed and an existing file is left as it was.
std::expected<void, FileError> write_private_file(const std::filesystem::path& path,
                                                  std::span<const char> content,
                                                  ExistingFile existing = ExistingFile::replace);

}  // namespace talyx::runtime
