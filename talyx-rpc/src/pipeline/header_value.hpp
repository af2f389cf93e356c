#pragma once

#include <algorithm>
#include <string_view>

namespace talyx::rpc {

// Visible ASCII characters and tabs only: the pipeline reads no other header value, so bytes a
// client smuggles past the HTTP parser never reach a decision.
inline bool visible_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(),
                       [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

}  // namespace talyx::rpc
