#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace talyx::node::network {

// The content of the seeds file: {"seeds": ["1.2.3.4:9000", ...]}.
struct SeedConfig {
    std::vector<std::string> seeds;
};

// The reader's error: its text ends with "at line L column C".
struct SeedConfigError {
    std::string text;
    std::string message() const { return text; }
    void debug_write(std::string& out) const { out += text; }
    bool operator==(const SeedConfigError&) const = default;
};

// Reads the JSON text of a seeds file. Members other than "seeds" are skipped; a one-element
// array holding the list is read as the same record; only white space may follow the value.
std::expected<SeedConfig, SeedConfigError> read_seed_config(std::string_view text);

}  // namespace talyx::node::network
