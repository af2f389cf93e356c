/*
 * Turns a path segment into a hash, or into a bad request the route can return as it stands.
 */
#include "handlers/hash_param.hpp"

#include <talyx/runtime/hex.hpp>

namespace talyx::rpc::handlers {

std::expected<primitives::Hash256, ApiError> hash_param(std::string_view text,
                                                        std::string_view wrong_length) {
    primitives::Hash256 hash;
    // Checked first, so the decoder only meets text that fills the hash's bytes exactly.
    if (text.size() != 2 * primitives::Hash256::kLength) {
        return std::unexpected(ApiError(api_error::BadRequest{std::string(wrong_length)}));
    }
    if (!runtime::from_hex_into(text, hash.bytes)) {
        return std::unexpected(ApiError(api_error::BadRequest{"Invalid hex encoding"}));
    }
    return hash;
}

}  // namespace talyx::rpc::handlers
