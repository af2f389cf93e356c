/*
 * Checks that a request carries JSON and builds the plain-text refusals for its body. json_body
 * hands out the body once json_media_type has accepted the header, and leaves the parsing to its
 * caller. The refusals are 415 for the media type, 400 for broken syntax, 422 for JSON that does
 * not fit the target type and 413 for length.
 */
#include <fmt/format.h>

#include <talyx/rpc/extract.hpp>
#include <talyx/runtime/ascii.hpp>

namespace talyx::rpc {

namespace {

// "application/json" or "application/<subtype>+json", in any case, with or without parameters
// after ";".
bool is_json_media_type(std::string_view content_type) {
    // Without a ";" find gives npos, and substr(0, npos) keeps the whole text.
    const auto semicolon = content_type.find(';');
    auto media = content_type.substr(0, semicolon);
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) {
        media.remove_suffix(1);
    }
    const auto lower = runtime::ascii_lower(media);
    constexpr std::string_view kApplication = "application/";
    if (!lower.starts_with(kApplication)) {
        return false;
    }
    const std::string_view subtype = std::string_view(lower).substr(kApplication.size());
    // The size test refuses an empty name before the suffix: "application/+json" leaves just the 5
    // characters "+json" and fails, while "application/ld+json" passes.
    return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

}  // namespace

std::expected<void, Rejection> json_media_type(const HttpRequest& request) {
    const auto* content_type = request.header("content-type");
    if (content_type == nullptr || !is_json_media_type(*content_type)) {
        return std::unexpected(
            HttpResponse::text(415, "Expected request with `Content-Type: application/json`"));
    }
    return {};
}

std::expected<std::string_view, Rejection> json_body(const HttpRequest& request) {
    TALYX_TRY_VOID(json_media_type(request));
    // The view points into request.body, so the request must outlive it.
    return std::string_view(request.body);
}

Rejection json_body_refused(const runtime::json::JsonError& error) {
    if (error.fault == runtime::json::JsonFault::syntax) {
        return HttpResponse::text(
            400, fmt::format("Failed to parse the request body as JSON: {}", error.message()));
    }
    return HttpResponse::text(
        422, fmt::format("Failed to deserialize the JSON body into the target type: {}",
                         error.message()));
}

Rejection body_too_large() {
    return HttpResponse::text(413, "Failed to buffer the request body: length limit exceeded");
}

}  // namespace talyx::rpc
