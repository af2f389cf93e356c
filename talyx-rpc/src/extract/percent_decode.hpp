#pragma once

#include <string>
#include <string_view>

namespace talyx::rpc {

enum class PlusSign { literal, space };

// "%" and two hex digits stand for that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text, PlusSign plus);

}  // namespace talyx::rpc
