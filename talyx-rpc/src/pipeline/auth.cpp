/*
 * Checks a request's Bearer token against the digest made when TokenCheck was constructed; the
 * token text itself is not kept. A header without a usable token and a token that differs both
 * give 401, with different texts.
 */
#include "pipeline/auth.hpp"

#include "pipeline/header_value.hpp"

namespace talyx::rpc {

namespace {

constexpr std::string_view kScheme = "Bearer ";

primitives::sha256::Digest digest_of(std::string_view text) {
    return primitives::sha256::hash(
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

HttpResponse unauthorized(std::string_view text) {
    return HttpResponse::json(401, R"({"error":")" + std::string(text) + R"("})");
}

}  // namespace

std::optional<std::string_view> bearer_token(const HttpRequest& request) {
    const auto* value = request.header("authorization");
    if (value == nullptr || !visible_header_value(*value) || !value->starts_with(kScheme)) {
        return std::nullopt;
    }
    // A view into the request's own header, so it must not outlive the request.
    return std::string_view(*value).substr(kScheme.size());
}

TokenCheck::TokenCheck(std::string_view token) : digest_(digest_of(token)) {}

std::optional<HttpResponse> TokenCheck::refuse(const HttpRequest& request) const {
    auto presented = bearer_token(request);
    if (!presented) {
        return unauthorized("unauthorized: Authorization: Bearer <token> header required");
    }
    const auto digest = digest_of(*presented);
    std::uint8_t difference = 0;
    // Runs to the end without an early exit. Each XOR is OR-ed in, so one differing byte, such as
    // 0x5a against 0x5b, leaves a nonzero result.
    for (std::size_t i = 0; i < digest.size(); ++i) {
        difference |= static_cast<std::uint8_t>(digest[i] ^ digest_[i]);
    }
    if (difference != 0) {
        return unauthorized("unauthorized: invalid token");
    }
    return std::nullopt;
}

}  // namespace talyx::rpc
