#include <talyx/rpc/extract.hpp>
#include <talyx/runtime/ascii.hpp>

namespace talyx::rpc {

namespace {

// "application/json", in any case, with or without parameters after ";".
bool is_json_media_type(std::string_view content_type) {
    const auto semicolon = content_type.find(';');
    auto media = content_type.substr(0, semicolon);
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) {
        media.remove_suffix(1);
    }
    return runtime::ascii_lower(media) == "application/json";
}

}  // namespace

std::expected<std::string_view, Rejection> json_body(const HttpRequest& request) {
    const auto* content_type = request.header("content-type");
    if (content_type == nullptr || !is_json_media_type(*content_type)) {
        return std::unexpected(
            HttpResponse::text(415, "Expected request with `Content-Type: application/json`"));
    }
    return std::string_view(request.body);
}

Rejection body_too_large() {
    return HttpResponse::text(413, "Failed to buffer the request body: length limit exceeded");
}

}  // namespace talyx::rpc
