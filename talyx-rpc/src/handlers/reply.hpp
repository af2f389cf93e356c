#pragma once

#include <expected>

#include <nlohmann/json.hpp>

#include <talyx/rpc/api_error.hpp>
#include <talyx/rpc/http_message.hpp>

namespace talyx::rpc {

// A handler's record as its 200 answer, or its error as the error's answer.
inline HttpResponse reply(const std::expected<nlohmann::ordered_json, ApiError>& result) {
    if (!result) {
        return result.error().into_response();
    }
    return HttpResponse::json(200, result->dump());
}

}  // namespace talyx::rpc
