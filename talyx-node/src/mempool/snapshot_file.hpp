#pragma once

// Whole-file reads and crash-safe replacement of a file; failures are texts for the caller's
// error.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace talyx::node::snapshot {

std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::filesystem::path& path);

// Writes the bytes to path + ".tmp", flushes them to disk and renames the file over path, so
// path holds either its old contents or all of the new ones.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes);

}  // namespace talyx::node::snapshot
