#pragma once

#include <string>
#include <string_view>

#include <talyx/runtime/hex.hpp>

namespace talyx::cli::bump_fee {

// Why `text` is not hex, as the tool words it: "Odd number of digits", or "Invalid character 'c'
// at position p" with the first offending character (whole, when it takes several bytes).
std::string hex_error_text(const runtime::HexError& error, std::string_view text);

}  // namespace talyx::cli::bump_fee
