#pragma once

#include <string>
#include <string_view>

namespace talyx::ai::store {

// A key as text: each ill-formed UTF-8 sequence becomes U+FFFD.
std::string lossy_text(std::string_view bytes);

}  // namespace talyx::ai::store
