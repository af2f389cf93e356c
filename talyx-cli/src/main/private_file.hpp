#pragma once

#include <expected>
#include <filesystem>
#include <span>

#include "main/file_error.hpp"

namespace talyx::cli {

// Creates the folder and any missing parents, readable by the owner only.
std::expected<void, FileError> create_private_folder(const std::filesystem::path& folder);

// Writes a file readable by the owner only: into a fresh temporary file beside it (created
// exclusively, never through a symbolic link), flushed to disk, then renamed into place.
std::expected<void, FileError> write_private_file(const std::filesystem::path& path,
                                                  std::span<const char> content);

}  // namespace talyx::cli
