#pragma once

// The one shape of every AI marketplace route: the route's inputs are taken (path, query, body;
// the HTTP layer's rejection when one cannot be), then its service handle is tested, then one
// call of the service runs on the AI services' blocking pool, and its outcome is answered. The
// call's records are written by the services' own JSON forms.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <talyx/ai/json.hpp>
#include <talyx/rpc/api_error.hpp>
#include <talyx/rpc/extract.hpp>
#include <talyx/rpc/route.hpp>
#include <talyx/runtime/async/blocking_pool.hpp>

#include "handlers/list_limit.hpp"

namespace talyx::rpc::handlers::ai_route {

// What a call hands back: the answer's JSON text, or the error to answer.
using Answer = std::expected<std::string, ApiError>;

// How a route answers its service's errors: as a rule 400 on POST routes, 500 on GET routes.
enum class ErrorStatus { bad_request, internal };

template <typename Error>
ApiError service_error(ErrorStatus status, const Error& error) {
    if (status == ErrorStatus::bad_request) {
        return api_error::BadRequest{error.message()};
    }
    return api_error::Internal{error.message()};
}

template <typename Record>
ai::Json json_of(const Record& record) {
    return ai::to_json(record);
}

template <typename Record>
ai::Json json_of(const std::vector<Record>& records) {
    auto array = ai::Json::array();
    for (const auto& record : records) {
        array.push_back(ai::to_json(record));
    }
    return array;
}

// A record or a list, or the service's error answered with `status`.
template <typename Value, typename Error>
Answer answer_of(const std::expected<Value, Error>& result, ErrorStatus status) {
    if (!result) {
        return std::unexpected(service_error(status, result.error()));
    }
    return ai::dump(json_of(*result));
}

// A single-record read: the record, 404 with `absent` when there is none, 500 on an error.
template <typename Record, typename Error>
Answer found_or(const std::expected<std::optional<Record>, Error>& result, std::string absent) {
    if (!result) {
        return std::unexpected(service_error(ErrorStatus::internal, result.error()));
    }
    if (!*result) {
        return std::unexpected(api_error::NoData{std::move(absent)});
    }
    return ai::dump(json_of(**result));
}

// How many entries a paged list route asks for; `offset` is read and has no effect.
inline std::size_t page_count(const PaginationQuery& query, std::uint64_t default_count,
                              std::uint64_t max_count) {
    return static_cast<std::size_t>(list_count(LimitQuery{query.limit}, default_count, max_count));
}

// Input takers: each gives the route's inputs in the order they are taken, or the HTTP layer's
// rejection.

inline auto no_input() {
    return [](const HandlerContext&, const HttpRequest&,
              const PathParams&) -> std::expected<std::monostate, Rejection> { return {}; };
}

inline auto path_input(std::string_view name) {
    return [name](const HandlerContext&, const HttpRequest&, const PathParams& params) {
        return path_text(params, name);
    };
}

inline auto query_input() {
    return [](const HandlerContext&, const HttpRequest& request, const PathParams&) {
        return pagination_query(request);
    };
}

template <typename Record>
auto body_input() {
    return [](const HandlerContext&, const HttpRequest& request, const PathParams&) {
        return json_record(request, Record::json_shape());
    };
}

// The first input, then the second taken only once the first was.
template <typename First, typename TakeSecond>
auto followed_by(std::expected<First, Rejection> first, TakeSecond take_second)
    -> std::expected<std::pair<First, typename std::invoke_result_t<TakeSecond>::value_type>,
                     Rejection> {
    if (!first) {
        return std::unexpected(std::move(first).error());
    }
    auto second = take_second();
    if (!second) {
        return std::unexpected(std::move(second).error());
    }
    return std::pair{std::move(*first), std::move(*second)};
}

inline auto path_and_query(std::string_view name) {
    return [name](const HandlerContext&, const HttpRequest& request, const PathParams& params) {
        return followed_by(path_text(params, name),
                           [&request] { return pagination_query(request); });
    };
}

template <typename Record>
auto path_and_body(std::string_view name) {
    return [name](const HandlerContext&, const HttpRequest& request, const PathParams& params) {
        return followed_by(path_text(params, name),
                           [&request] { return json_record(request, Record::json_shape()); });
    };
}

namespace detail {

// Calls queued or running on the AI pool at most; past it a request is refused at once rather
// than holding its connection in a queue that nothing may reclaim.
inline constexpr std::size_t kMaxPoolJobs = 64;

HttpResponse answered(Answer answer);
HttpResponse internal_error(std::string_view text);
HttpResponse pool_missing();
// 503 with Retry-After.
HttpResponse pool_busy();

template <typename Service, typename Take, typename Call>
boost::asio::awaitable<HttpResponse> serve(const HandlerContext& context,
                                           const HttpRequest& request, const PathParams& params,
                                           std::shared_ptr<Service> HandlerContext::* handle,
                                           std::string_view absent_text, Take take, Call call) {
    auto inputs = take(context, request, params);
    if (!inputs) {
        co_return std::move(inputs).error();
    }
    std::shared_ptr<Service> service = context.*handle;
    if (!service) {
        co_return internal_error(absent_text);
    }
    if (!context.ai_pool) {
        co_return pool_missing();
    }
    if (context.ai_pool->jobs() >= kMaxPoolJobs) {
        co_return pool_busy();
    }
    // The job owns what it uses: a wait given up leaves it running to its end.
    auto done = co_await runtime::async::run_blocking(
        *context.ai_pool,
        [service = std::move(service), inputs = std::move(*inputs),
         call = std::move(call)]() mutable { return call(*service, std::move(inputs)); });
    if (!done) {
        co_return internal_error(done.error().message());
    }
    co_return answered(std::move(*done));
}

}  // namespace detail

// The handler of one route: `take` reads its inputs, `handle` names its service, `absent_text` is
// answered (500) when the service is absent, and `call(service, inputs)` runs on the AI pool.
template <typename Service, typename Take, typename Call>
Handler route(std::shared_ptr<Service> HandlerContext::* handle, std::string_view absent_text,
              Take take, Call call) {
    return [handle, absent_text, take, call](const HandlerContext& context,
                                             const HttpRequest& request, const PathParams& params) {
        return detail::serve(context, request, params, handle, absent_text, take, call);
    };
}

}  // namespace talyx::rpc::handlers::ai_route
