#pragma once

// Taking a request apart into a handler's inputs. A failure is the HTTP layer's own plain-text
// answer, given before the handler runs.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <talyx/rpc/http_message.hpp>
#include <talyx/rpc/route.hpp>
#include <talyx/runtime/json/record_reader.hpp>

namespace talyx::rpc {

using Rejection = HttpResponse;

// A ":name" segment as text, or as an unsigned number.
std::expected<std::string, Rejection> path_text(const PathParams& params, std::string_view name);
std::expected<std::uint32_t, Rejection> path_u32(const PathParams& params, std::string_view name);
std::expected<std::uint64_t, Rejection> path_u64(const PathParams& params, std::string_view name);

// The query of the paged lists; each endpoint has its own default and maximum.
struct PaginationQuery {
    std::optional<std::uint64_t> limit;
    std::optional<std::uint64_t> offset;
    bool operator==(const PaginationQuery&) const = default;
};

struct LimitQuery {
    std::optional<std::uint64_t> limit;
    bool operator==(const LimitQuery&) const = default;
};

std::expected<PaginationQuery, Rejection> pagination_query(const HttpRequest& request);
std::expected<LimitQuery, Rejection> limit_query(const HttpRequest& request);

// A JSON media type in the Content-Type header, or the 415 answer.
std::expected<void, Rejection> json_media_type(const HttpRequest& request);

// The body of a request that must carry JSON, once its media type has been checked.
std::expected<std::string_view, Rejection> json_body(const HttpRequest& request);

// The answer to a body that does not decode: 400 when it is not JSON, 422 when it is JSON that
// does not fit the record.
Rejection json_body_refused(const runtime::json::JsonError& error);

// The body decoded into `Record` by its shape; bytes after the JSON value are not examined.
template <typename Record>
std::expected<Record, Rejection> json_record(const HttpRequest& request,
                                             const runtime::json::RecordShape<Record>& shape) {
    TALYX_TRY(auto body, json_body(request));
    auto record = runtime::json::read_leading_record(body, shape);
    if (!record) {
        return std::unexpected(json_body_refused(record.error()));
    }
    return std::move(*record);
}

// The answer when a body is longer than the server reads.
Rejection body_too_large();

}  // namespace talyx::rpc
