#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talyx::node::network {

// The most bytes of one peer-supplied text that a log line carries.
inline constexpr std::size_t kMaxPeerTextInLog = 256;

// Peer-supplied text made safe for a log line: control characters escaped (\n, \r, \t, \xNN,
// \u{NN}), bytes that are not UTF-8 shown as \xNN, and the result cut to kMaxPeerTextInLog bytes
// without splitting a character or an escape.
std::string peer_text_for_log(std::string_view text);

}  // namespace talyx::node::network
