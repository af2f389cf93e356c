/*
 * Tests parse a whole vector file once, then convert single JSON values to bytes or text; a
 * missing file, malformed JSON or bad hex throws.
 */
#pragma once

// Loads known-answer vectors kept as JSON under a library's tests/data folder.

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <talyx/runtime/hex.hpp>
#include <talyx/testing/data_dir.hpp>

namespace talyx::testing {

inline nlohmann::json load_vectors(const std::string& file_name) {
    const std::string path = std::string(TALYX_TEST_DATA_DIR) + "/" + file_name;
    std::ifstream in(path);
    // Without this check the parser would report only unexpected end of input, without the path.
    if (!in) {
        throw std::runtime_error("cannot open test vectors " + path);
    }
    return nlohmann::json::parse(in);
}

// A value that isn't a JSON string throws in get, before any hex is decoded.
inline std::vector<std::uint8_t> hex_bytes(const nlohmann::json& value) {
    auto bytes = runtime::from_hex(value.get<std::string>());
    if (!bytes) {
        throw std::runtime_error("bad hex in test vectors: " + bytes.error().message());
    }
    return *bytes;
}

// A number is not converted to text: get throws a type error.
inline std::string text_of(const nlohmann::json& value) {
    return value.get<std::string>();
}

}  // namespace talyx::testing
