#pragma once

#include <expected>
#include <string_view>

#include <talyx/primitives/hash256.hpp>
#include <talyx/rpc/api_error.hpp>

namespace talyx::rpc::handlers {

// A hash or txid path segment: 64 hex digits in either case. Another length is refused with
// `wrong_length`, a non-hex digit with "Invalid hex encoding".
std::expected<primitives::Hash256, ApiError> hash_param(std::string_view text,
                                                        std::string_view wrong_length);

}  // namespace talyx::rpc::handlers
