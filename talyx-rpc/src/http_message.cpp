/*
 * Finds request headers and builds responses with the content type that fits the body.
 */
#include <talyx/rpc/http_message.hpp>

namespace talyx::rpc {

// Names are compared exactly, letter case included, and the first match wins. The pointer refers
// into `headers`, so it must not outlive them.
const std::string* HttpRequest::header(std::string_view name) const {
    for (const auto& header : headers) {
        if (header.name == name) {
            return &header.value;
        }
    }
    return nullptr;
}

HttpResponse HttpResponse::empty(unsigned status) {
    return HttpResponse{status, {}, {}, {}};
}

HttpResponse HttpResponse::json(unsigned status, std::string body) {
    return HttpResponse{status, std::string(kJsonType), std::move(body), {}};
}

HttpResponse HttpResponse::text(unsigned status, std::string body) {
    return HttpResponse{status, std::string(kTextType), std::move(body), {}};
}

}  // namespace talyx::rpc
