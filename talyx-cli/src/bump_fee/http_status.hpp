#pragma once

#include <string>

namespace talyx::cli::bump_fee {

// "404 Not Found": the code and its standard reason phrase, or "<unknown status code>" for a code
// that has none.
std::string status_text(long status);

}  // namespace talyx::cli::bump_fee
